# Certified documents made and judged by pyHanko (an outside signer and
# validator).
#   certify IN OUT KEY-PEM CERT-PEM CA-PEM LEVEL: OUT is IN certified with
#     DocMDP permission LEVEL (1, 2 or 3), in an invisible field.
#   report PDF TRUST-ROOT-PEM: one JSON line per signature: its field, whether
#     it is intact and valid, and pyHanko's DocMDP verdict on what followed it.
#     A new visible signature after a certification that allows signing is
#     accepted, as the standard and Acrobat have it (pyHanko's default policy
#     is stricter).
import json
import sys

from pyhanko.keys import load_cert_from_pemder
from pyhanko.pdf_utils.incremental_writer import IncrementalPdfFileWriter
from pyhanko.pdf_utils.reader import PdfFileReader
from pyhanko.sign import signers
from pyhanko.sign.diff_analysis import DEFAULT_DIFF_POLICY, StandardDiffPolicy
from pyhanko.sign.diff_analysis.form_rules_api import FormUpdatingRule
from pyhanko.sign.diff_analysis.rules.form_field_rules import (GenericFieldModificationRule, SigFieldCreationRule,
                                                               SigFieldModificationRule)
from pyhanko.sign.fields import MDPPerm
from pyhanko.sign.validation import validate_pdf_signature
from pyhanko_certvalidator import ValidationContext

if sys.argv[1] == "certify":
    src, out, key, cert, ca, level = sys.argv[2:8]
    signer = signers.SimpleSigner.load(key, cert, ca_chain_files=(ca,))
    meta = signers.PdfSignatureMetadata(field_name="Certificazione", certify=True,
                                        docmdp_permissions=MDPPerm(int(level)))
    with open(src, "rb") as inf, open(out, "wb") as outf:
        signers.sign_pdf(IncrementalPdfFileWriter(inf), meta, signer=signer, output=outf)
elif sys.argv[1] == "report":
    vc = ValidationContext(trust_roots=[load_cert_from_pemder(sys.argv[3])])
    policy = StandardDiffPolicy(global_rules=DEFAULT_DIFF_POLICY.global_rules, form_rule=FormUpdatingRule(field_rules=[
        SigFieldCreationRule(allow_new_visible_after_certify=True), SigFieldModificationRule(),
        GenericFieldModificationRule()]))
    with open(sys.argv[2], "rb") as f:
        for sig in PdfFileReader(f, strict=False).embedded_signatures:
            st = validate_pdf_signature(sig, vc, diff_policy=policy)
            print(json.dumps({"field": sig.field_name, "intact": st.intact, "valid": st.valid,
                              "docmdp_ok": st.docmdp_ok,
                              "modification": st.modification_level.name if st.modification_level else None}))
