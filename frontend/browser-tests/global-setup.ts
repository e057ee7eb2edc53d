// Browser tests run against the built page: build it when dist is missing or
// older than any source file.
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";

const root = join(import.meta.dirname, "..");

function newest(dir: string): number {
  let t = 0;
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    t = Math.max(t, e.isDirectory() ? newest(p) : statSync(p).mtimeMs);
  }
  return t;
}

export default function setup() {
  const index = join(root, "dist", "index.html");
  const sources = Math.max(newest(join(root, "src")), statSync(join(root, "index.html")).mtimeMs);
  if (!existsSync(index) || statSync(index).mtimeMs < sources) {
    // Vitest runs with NODE_ENV=test, which would give a development bundle.
    execFileSync("npm", ["run", "build", "--silent"], { cwd: root, stdio: "inherit", env: { ...process.env, NODE_ENV: "production" } });
  }
}
