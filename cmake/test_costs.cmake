# The longest tests start first: a parallel run then never ends with one of
# them running alone. Costs are their seconds in a sanitized run; CTest
# keeps its own measured figures once a build folder has run its tests, and
# a name that no test has any more is passed over.
foreach(costed
    "SignPdf.EveryInPlaceWriterKeepsTheSignatureValidOrLeavesNone;430"
    "EnginePool.KavroInvokeAnswersAreThoseOfTheInProcessPath;75"
    "OcrPdf.ScannedPagesBecomeSearchableAndLookTheSame;60"
    "OcrPdf.PagesWithTextAreLeftAsTheyAre;59"
    "EnginePool.HelpersEndWithTheProcessThatStartedThem;49")
  list(GET costed 0 name)
  list(GET costed 1 cost)
  set_tests_properties("${name}" PROPERTIES COST "${cost}")
endforeach()
