// Turndown with its GFM plugin, the peer the page extraction is measured against. Two uses,
// both run by bench_web_fetch:
//   node turndown_bench.js DIR time FILE COUNT   converts one HTML file COUNT times after one
//       warm-up run and prints the mean time of one conversion in microseconds;
//   node turndown_bench.js DIR convert FILE      reads a JSON list of HTML snippets and prints
//       the JSON list of their Markdown.
const fs = require("fs");
const path = require("path");
const modules = path.join(process.argv[2], "node_modules");
const TurndownService = require(path.join(modules, "turndown"));
const { gfm } = require(path.join(modules, "turndown-plugin-gfm"));
const service = new TurndownService({ headingStyle: "atx", codeBlockStyle: "fenced" });
service.use(gfm);
service.remove(["script", "style", "nav", "form"]);
const mode = process.argv[3];
const input = fs.readFileSync(process.argv[4], "utf8");
if (mode === "convert") {
  console.log(JSON.stringify(JSON.parse(input).map((html) => service.turndown(html))));
} else {
  const count = Number(process.argv[5]);
  service.turndown(input);
  const start = process.hrtime.bigint();
  for (let i = 0; i < count; i++) service.turndown(input);
  const elapsed = Number(process.hrtime.bigint() - start) / 1000;
  console.log((elapsed / count).toFixed(3));
}
