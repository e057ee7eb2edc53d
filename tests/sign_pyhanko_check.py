# Validates every signature of a PDF with pyHanko (an outside validator):
# exit 0 when each is intact and valid. Usage: PDF TRUST-ROOT-PEM
import sys
from pyhanko.pdf_utils.reader import PdfFileReader
from pyhanko.sign.validation import validate_pdf_signature
from pyhanko_certvalidator import ValidationContext
from pyhanko.keys import load_cert_from_pemder

vc = ValidationContext(trust_roots=[load_cert_from_pemder(sys.argv[2])])
with open(sys.argv[1], 'rb') as f:
    sigs = PdfFileReader(f).embedded_signatures
    ok = bool(sigs)
    for sig in sigs:
        st = validate_pdf_signature(sig, vc)
        print(sig.field_name, st.intact, st.valid, st.trusted, st.coverage.name)
        ok = ok and st.intact and st.valid
sys.exit(0 if ok else 1)
