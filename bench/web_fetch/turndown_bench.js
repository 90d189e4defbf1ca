// Converts one HTML file to Markdown with turndown `count` times after one warm-up run and
// prints the mean time of one conversion in microseconds. Run by bench_web_fetch.
const fs = require("fs");
const path = require("path");
const TurndownService = require(path.join(process.argv[2], "node_modules", "turndown"));
const html = fs.readFileSync(process.argv[3], "utf8");
const count = Number(process.argv[4]);
const service = new TurndownService({ headingStyle: "atx", codeBlockStyle: "fenced" });
service.remove(["script", "style", "nav", "form"]);
service.turndown(html);
const start = process.hrtime.bigint();
for (let i = 0; i < count; i++) service.turndown(html);
const elapsed = Number(process.hrtime.bigint() - start) / 1000;
console.log((elapsed / count).toFixed(3));
