# Validates every signature of each PDF with pyHanko (an outside validator),
# in one Python start for all of them: prints "PDF: valid" for a file whose
# signatures are each intact and valid, and exits 0 when every file is.
# Usage: TRUST-ROOT-PEM PDF...
import sys
from pyhanko.pdf_utils.reader import PdfFileReader
from pyhanko.sign.validation import validate_pdf_signature
from pyhanko_certvalidator import ValidationContext
from pyhanko.keys import load_cert_from_pemder

vc = ValidationContext(trust_roots=[load_cert_from_pemder(sys.argv[1])])
all_ok = len(sys.argv) > 2
for path in sys.argv[2:]:
    with open(path, 'rb') as f:
        sigs = PdfFileReader(f).embedded_signatures
        ok = bool(sigs)
        for sig in sigs:
            st = validate_pdf_signature(sig, vc)
            print(path, sig.field_name, st.intact, st.valid, st.trusted, st.coverage.name)
            ok = ok and st.intact and st.valid
    print(path + (": valid" if ok else ": NOT valid"))
    all_ok = all_ok and ok
sys.exit(0 if all_ok else 1)
