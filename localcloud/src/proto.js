// Loads the process schema from proto/process/process.proto, the one file the
// C++ client generates its messages from. The .proto is compiled when the
// service starts (buf ships as an npm package), so nothing generated is
// committed and the two sides cannot drift apart.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import { createFileRegistry, fromBinary } from "@bufbuild/protobuf";
import { FileDescriptorSetSchema } from "@bufbuild/protobuf/wkt";

const here = dirname(fileURLToPath(import.meta.url));
export const protoRoot = join(here, "..", "..", "proto");

export function compileProto(root = protoRoot) {
  const require = createRequire(import.meta.url);
  const buf = require.resolve("@bufbuild/buf/bin/buf");
  const cache = mkdtempSync(join(tmpdir(), "localcloud-buf-"));
  try {
    return execFileSync(process.execPath, [buf, "build", root, "--output", "-#format=binpb"], {
      env: { ...process.env, BUF_CACHE_DIR: cache },
      stdio: ["ignore", "pipe", "inherit"],
      maxBuffer: 16 << 20,
    });
  } finally {
    rmSync(cache, { recursive: true, force: true });
  }
}

export function loadProcessSchema(root = protoRoot) {
  const set = fromBinary(FileDescriptorSetSchema, compileProto(root));
  const registry = createFileRegistry(set);
  const service = registry.getService("process.Process");
  if (!service) throw new Error("process.Process is missing from " + root);
  const message = (name) => {
    const m = registry.getMessage("process." + name);
    if (!m) throw new Error("process." + name + " is missing");
    return m;
  };
  return { registry, service, message };
}
