/*
 * Feeds hand-placed text runs through the merge and checks, in plain points and without a PDF, how
 * they turn into words, lines and blocks. One helper builds the runs and another reduces the
 * resulting blocks to their strings, so a table case needs little more than geometry and the
 * expected text. Further tests pin what surrounds the merge: text normalisation, the gap
 * thresholds of a line, the same-line tolerance and the JSON form of a block. The tests share no
 * state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "src/pdf/text/text_blocks.h"
#include "src/pdf/encoding/unicode_text.h"

namespace t = kavro_desktop_lib::pdf::text;
using t::RawTextRun;

namespace {

// A negative `y` means "not given" and becomes baseline - 2, so a run at baseline 738 gets a box
// from 736 to 748. A box that really starts below 0 therefore cannot be asked for here. NAN is not
// less than 0, so it passes through unchanged.
RawTextRun run(std::string text, float x, float width, float baseline = 700, float size = 10, float y = -1,
               float height = 12) {
  RawTextRun r;
  r.text = std::move(text);
  r.color = "#000000";
  r.font_name = "Helvetica";
  r.x = x;
  r.width = width;
  r.baseline = baseline;
  r.y = y < 0 ? baseline - 2 : y;
  r.height = height;
  r.font_size = size;
  return r;
}

std::vector<std::string> texts(const std::vector<t::TextBlock>& blocks) {
  std::vector<std::string> out;
  for (const auto& b : blocks) out.push_back(b.text);
  return out;
}

}  // namespace

TEST(TextNormalize, RunAndRecognizedText) {
  // Each case gives the raw text, then the result for a run, then for recognized text. A run keeps
  // one space at its edges, since that space may separate it from the next run; recognized text is
  // trimmed. Recognized text also loses the space before a line break but keeps the one after it:
  // "one  \n  two \n" becomes "one\n two". CR LF turns into a line feed, while a CR alone counts
  // as a space. The first literal is split before "b" because C++ would otherwise read that letter
  // as part of the hex escape.
  struct Case {
    const char* in;
    const char* run;
    const char* recognized;
  } cases[] = {
      {"a\xc2\xa0\xc2\xa0" "b , c", "a b, c", "a b, c"},
      {"\xef\xac\x81le", "file", "file"},
      {"x\r\n\r\ny", "x\n\ny", "x\n\ny"},
      {"  a  ", " a ", "a"},
      {"\xe2\x80\x9cHi\xe2\x80\x9d \xe2\x80\x93 ok ?", "\"Hi\" - ok?", "\"Hi\" - ok?"},
      {"\xe2\x80\x98q\xe2\x80\x99 \xe2\x80\x94 \xef\xac\x82y", "'q' - fly", "'q' - fly"},
      {"a\t\x0b\xe2\x80\x83z\x0d", "a z ", "a z"},
      {"one  \n  two \n", "one \n two \n", "one\n two"},
      {"(a ) b ; c : d ! e .", "(a) b; c: d! e.", "(a) b; c: d! e."},
      {"\xe2\x80\xaf\xe2\x80\x87", " ", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(t::normalize_run_text(c.in), c.run) << c.in;
    EXPECT_EQ(t::normalize_recognized_text(c.in), c.recognized) << c.in;
  }
}

// With one run there is no neighbour to measure a gap to, so these are the thresholds a 10 pt run
// of five letters, 30 points wide, gives by itself.
TEST(TextMerge, LineMetricsOfASingleRun) {
  std::vector<RawTextRun> one{run("Hello", 0, 30)};
  auto m = t::LineMetrics::of(one, 0, 1);
  EXPECT_FLOAT_EQ(m.word_gap, 1.8f);
  EXPECT_FLOAT_EQ(m.column_gap, 8.5f);
  EXPECT_FLOAT_EQ(m.letter_gap, 0.0f);
}

TEST(TextMerge, SpacedOutLettersJoinIntoAWord) {
  // Each letter is 6 wide and starts 10 after the last, leaving gaps of 4. By the single-run
  // thresholds above (1.8 and 8.5) a gap of 4 would be a word space; here the even spacing lifts
  // letter_gap to 6, so the letters join, and the trailing spaces inside the runs must go too.
  std::vector<RawTextRun> runs{run("H ", 0, 6), run("e ", 10, 6), run("l ", 20, 6), run("l ", 30, 6), run("o", 40, 6)};
  auto m = t::LineMetrics::of(runs, 0, runs.size());
  EXPECT_FLOAT_EQ(m.column_gap, 18.0f);
  EXPECT_FLOAT_EQ(m.word_gap, 6.0f);
  EXPECT_FLOAT_EQ(m.letter_gap, 6.0f);
  auto blocks = t::merge_text_runs(runs);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].text, "Hello");
}

// The tolerance does not simply scale with the font size: 10 pt gives 2.5, yet 20 and 30 pt give
// only 3 and 4 pt still gets 1.75. For the 10 pt runs below, baselines 1.5 apart are one line and
// baselines 3.5 apart are two.
TEST(TextMerge, SameLineTolerance) {
  EXPECT_FLOAT_EQ(t::stessa_riga(10, 10), 2.5f);
  EXPECT_FLOAT_EQ(t::stessa_riga(20, 30), 3.0f);
  EXPECT_FLOAT_EQ(t::stessa_riga(4, 4), 1.75f);
  EXPECT_EQ(t::merge_text_runs({run("a", 0, 10, 100), run("b", 11, 10, 101.5)}).size(), 1u);
  EXPECT_EQ(t::merge_text_runs({run("a", 0, 10, 100), run("b", 11, 10, 103.5)}).size(), 2u);
}

// "Hello" ends at 30, so the second run's x sets the gap: 2 gives a space, 1.5 joins, 20 starts a
// new block. The punctuation cases leave a gap of 5, wide enough for a word space, and show that
// the characters on either side can still forbid it. In the overlap case "bc" ends one run and
// begins the next, and is kept once.
TEST(TextMerge, JoiningWithinALine) {
  struct Case {
    const char* name;
    std::vector<RawTextRun> runs;
    std::vector<std::string> blocks;
  } cases[] = {
      {"word gap gives a space", {run("Hello", 0, 30), run("world", 32, 30)}, {"Hello world"}},
      {"letter gap joins", {run("Hello", 0, 30), run("world", 31.5, 30)}, {"Helloworld"}},
      {"column gap separates", {run("Hello", 0, 30), run("world", 50, 30)}, {"Hello", "world"}},
      {"overlap repeats are removed", {run("abc", 0, 30), run("bcd", 20, 30)}, {"abcd"}},
      {"no space after an opening parenthesis", {run("(", 0, 3), run("a", 8, 5)}, {"(a"}},
      {"no space before a comma", {run("a", 0, 5), run(",", 10, 2)}, {"a,"}},
      {"input order does not matter", {run("world", 32, 30), run("Hello", 0, 30)}, {"Hello world"}},
      {"a run fully inside the last one", {run("Hello", 0, 30), run("llo", 12, 18)}, {"Hello"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(t::merge_text_runs(c.runs)), c.blocks) << c.name;

  // The merged box is the union of 0 to 30 and 20 to 50, hence 50 wide and not the 60 that adding
  // the widths would give.
  auto overlap = t::merge_text_runs({run("abc", 0, 30), run("bcd", 20, 30)});
  EXPECT_FLOAT_EQ(overlap[0].x, 0);
  EXPECT_FLOAT_EQ(overlap[0].width, 50);
}

TEST(TextMerge, StackingIntoBlocks) {
  // The boxes span 700 to 712 and 686 to 698, which leaves 2 points between the lines. The block
  // takes the lower y, 686, the height up to 712, which is 26, and the wider of the two widths.
  auto para = t::merge_text_runs({run("First line", 72, 200, 702, 10, 700), run("second line", 72, 180, 688, 10, 686)});
  ASSERT_EQ(para.size(), 1u);
  EXPECT_EQ(para[0].text, "First line\nsecond line");
  EXPECT_FLOAT_EQ(para[0].x, 72);
  EXPECT_FLOAT_EQ(para[0].y, 686);
  EXPECT_FLOAT_EQ(para[0].width, 200);
  EXPECT_FLOAT_EQ(para[0].height, 26);

  // Each second line breaks or bends one condition of the paragraph above: a vertical gap of 30
  // instead of 2, then a left edge 28 points off despite a wide overlap. The narrow line is 8
  // points off but lies wholly under the first, so it still joins.
  struct Case {
    const char* name;
    RawTextRun second;
    size_t blocks;
  } cases[] = {
      {"too far below", run("b", 72, 180, 660, 10, 658), 2},
      {"left edges not aligned", run("b", 100, 180, 688, 10, 686), 2},
      {"narrow second line under the first", run("b", 80, 2, 688, 10, 686), 1},
  };
  for (const auto& c : cases) {
    auto got = t::merge_text_runs({run("First line", 72, 200, 702, 10, 700), c.second});
    EXPECT_EQ(got.size(), c.blocks) << c.name;
  }
  // Left edges within reach but hardly any horizontal overlap.
  EXPECT_EQ(t::merge_text_runs({run("a", 72, 5, 702, 10, 700), run("b", 80, 100, 688, 10, 686)}).size(), 2u);
  // Two columns on one baseline stay one block per line and column.
  auto cols = t::merge_text_runs({run("left one", 72, 100, 702, 10, 700), run("right one", 300, 100, 702, 10, 700),
                                  run("left two", 72, 100, 688, 10, 686), run("right two", 300, 100, 688, 10, 686)});
  // The two left lines are aligned and as close as the paragraph lines in StackingIntoBlocks, yet
  // they stay apart, and the order runs across each line before going down.
  EXPECT_EQ(texts(cols), (std::vector<std::string>{"left one", "right one", "left two", "right two"}));
}

TEST(TextMerge, BlocksHaveAMinimumSize) {
  // Width, height and font size are all 1 here, and each is raised to 4 separately.
  auto tiny = t::merge_text_runs({run("x", 10, 1, 100, 1, 99, 1)});
  ASSERT_EQ(tiny.size(), 1u);
  EXPECT_FLOAT_EQ(tiny[0].width, 4);
  EXPECT_FLOAT_EQ(tiny[0].height, 4);
  EXPECT_FLOAT_EQ(tiny[0].font_size, 4);
  EXPECT_TRUE(t::merge_text_runs({}).empty());
  // Broken data does not crash the merge.
  auto nan = t::merge_text_runs({run("a", NAN, 5, NAN, NAN), run("b", 10, NAN, 100, 10), run("c", 20, 5, 100, 10)});
  EXPECT_FALSE(nan.empty());
}

TEST(TextBlockJson, FieldsAndNumbers) {
  // INFINITY has no JSON form and must come out as null. The float 0.1f must print as 0.1, not as
  // the longer digits it has once widened to double. The block has no lines, and the expected text
  // has no "lines" key.
  t::TextBlock b{"Hi", 0.1f, 700, 12.5f, INFINITY, 10, "#0ac805", "Helvetica", 0, "#ffffff"};
  auto j = t::to_json(b);
  EXPECT_EQ(j.dump(), R"({"bg_color":"#ffffff","color":"#0ac805","font_name":"Helvetica","font_size":10.0,)"
                      R"("height":null,"text":"Hi","width":12.5,"x":0.1,"y":700.0})");
  EXPECT_EQ(t::color_text(10, 200, 5), "#0ac805");
}

TEST(TextMerge, BlocksListTheirLinesSplitWhereTheFaceChanges) {
  // An 18 pt heading over a line whose middle word is bold: one block, whose
  // lines are the heading and the three runs of one font and size.
  auto heading = run("Titolo", 72, 60, 760, 18, 756, 18);
  heading.font_name = "Sans-Bold";
  auto bold = run("forte ", 124, 30, 738);
  bold.font_name = "Sans-Bold";
  auto blocks = t::merge_text_runs({heading, run("Una ", 72, 20, 738), run("parola ", 93, 30, 738), bold,
                                    run("qui", 155, 20, 738)});
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].text, "Titolo\nUna parola forte qui");
  // Lines drop the trailing space that the block's text keeps between words. "Una " and "parola "
  // share a face and form one entry from 72 to 123, hence the width of 51; the bold word then
  // forces a cut on both of its sides.
  struct Want {
    std::string text, font;
    float x, width, size;
  } want[] = {{"Titolo", "Sans-Bold", 72, 60, 18},
              {"Una parola", "Helvetica", 72, 51, 10},
              {"forte", "Sans-Bold", 124, 30, 10},
              {"qui", "Helvetica", 155, 20, 10}};
  ASSERT_EQ(blocks[0].lines.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    const auto& l = blocks[0].lines[i];
    EXPECT_EQ(l.text, want[i].text) << i;
    EXPECT_EQ(l.font_name, want[i].font) << i;
    EXPECT_FLOAT_EQ(l.x, want[i].x) << i;
    EXPECT_FLOAT_EQ(l.width, want[i].width) << i;
    EXPECT_FLOAT_EQ(l.font_size, want[i].size) << i;
  }
  // A block's JSON lists its lines with the first eight keys of a block.
  auto j = t::to_json(blocks[0]);
  ASSERT_TRUE(j["lines"].is_array());
  // Index 2 is the bold word. Its y of 736 is the helper's baseline 738 less 2, and the background
  // colour is left to the block.
  EXPECT_EQ(j["lines"][2].dump(), R"({"color":"#000000","font_name":"Sans-Bold","font_size":10.0,"height":12.0,)"
                                  R"("text":"forte","width":30.0,"x":124.0,"y":736.0})");
}
