// How one signature check reads to the user: its state, and which notes its
// card carries.

export type Integrity = "intact" | "broken" | "unverifiable";

export interface ByteRangeCoverage {
  covers_whole_document: boolean;
  covered_bytes: number;
  file_size: number;
  unsigned_leading_bytes: number;
  unsigned_trailing_bytes: number;
}

export interface SignatureVerification {
  index: number;
  integrity: Integrity | string;
  trust_chain_verified: boolean;
  trust_failure: string | null;
  self_signed: boolean;
  signer: string | null;
  issuer: string | null;
  valid_from: string | null;
  valid_to: string | null;
  signing_time: string | null;
  digest_algorithm: string | null;
  sub_filter: string | null;
  coverage: ByteRangeCoverage | null;
  detail: string | null;
  /** For a certification signature, the changes its DocMDP level allows (1, 2 or 3); null otherwise. */
  certification_level?: number | null;
  /** A later revision makes a change the certification forbids. */
  certification_broken?: boolean;
}

export type CardState = "broken" | "verified" | "intact" | "unverifiable";

export function cardState(v: Pick<SignatureVerification, "integrity" | "trust_chain_verified">): CardState {
  if (v.integrity === "broken") return "broken";
  if (v.integrity === "intact") return v.trust_chain_verified ? "verified" : "intact";
  return "unverifiable";
}

/** The trust reason shows only on an intact signature whose signer is not verified. */
export function trustReason(v: SignatureVerification): string | null {
  return cardState(v) === "intact" && v.trust_failure ? v.trust_failure : null;
}
