// Random identifiers and secrets: computer IDs, tokens, keys.
import { randomBytes } from "node:crypto";

export function rand(n = 16) {
  return randomBytes(n).toString("hex");
}
