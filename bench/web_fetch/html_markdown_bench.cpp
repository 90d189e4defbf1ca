// HTML to Markdown over the extraction tests' kind of pages and a 2 MB article, beside npm
// turndown with its GFM plugin under node in the same run. BM_VersusTurndown reports both mean
// times per page and their ratio ("speedup": turndown's time over ours; at least 4 is the
// goal). BM_ConstructsBesideTurndown prints, construct by construct, the Markdown of both.

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/web_fetch/extract.h"

namespace {

// Appends numbered sections until the text reaches target bytes. The size is checked before each
// section, so the result overshoots by at most one section plus the closing tags. Only the number
// changes between sections, so two runs convert identical input and their times can be compared.
std::string article(std::size_t target) {
  std::string html = "<html><head><title>Long article</title></head><body><nav><a href=\"/\">Home</a></nav><article>";
  for (int i = 0; html.size() < target; ++i) {
    const std::string n = std::to_string(i);
    html += "<h2>Section " + n + "</h2><p>This is paragraph " + n +
            " of a long article, with <a href=\"/page/" + n + "\">a relative link</a>, some <em>emphasis</em>, "
            "<strong>strong words</strong> and <code>inline_code()</code> in the middle of ordinary prose that goes "
            "on for a while so that the text dominates the markup.</p>"
            "<ul><li>first point " + n + "</li><li>second point with <a href=\"https://example.org/x\">a link</a></li></ul>"
            "<blockquote><p>A quoted remark " + n + ".</p></blockquote>"
            "<table><tr><th>Key</th><th>Value</th></tr><tr><td>k" + n + "</td><td>v" + n + "</td></tr></table>"
            "<pre><code>for (int i = 0; i &lt; " + n + "; ++i) step(i);</code></pre>";
  }
  return html + "</article><footer>Footer</footer></body></html>";
}

// One benchmark input. The name is the label in the results and also the stem of the temporary
// file that turndown_micros puts into a shell command, so keep it to plain file-name characters.
struct Page {
  const char* name;
  std::string html;
  int count;  // conversions per timing
};

// The static array is built on the first call, so the large articles are generated once and shared
// by the benchmarks. Pages are picked by index: adding or removing one means changing the array
// size and both DenseRange(0, 3) registrations.
const std::array<Page, 4>& pages() {
  static const std::array<Page, 4> p = {{
      {"navigation_and_scripts",
       "<html><head><title>T</title><script>var x = 1;</script></head><body><nav><a href=\"/\">Home</a></nav>"
       "<article><h1>Hello</h1><p>First <b>bold</b> and <em>slanted</em>.</p><script>alert(1)</script>"
       "<form><input value=\"typed\"></form></article><footer>Footer</footer></body></html>",
       2000},
      {"links_table_lists",
       "<main><p>See <a href=\"other.html\">other</a> and <a href=\"/root\">root</a>.</p><table><tr><th>Name</th>"
       "<th>Qty</th></tr><tr><td>Apple</td><td>3</td></tr></table><ul><li>one</li><li>two<ol><li>a</li></ol></li></ul>"
       "<blockquote><p>q</p></blockquote><pre><code>int x;</code></pre></main>",
       2000},
      {"article_200k", article(200 * 1024), 20},
      {"article_2mb", article(2 * 1024 * 1024), 5},
  }};
  return p;
}

const std::string kPageUrl = "https://example.com/dir/page.html";

void BM_HtmlToMarkdown(benchmark::State& state) {
  const Page& page = pages()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(page.name);
  // DoNotOptimize keeps the compiler from dropping a conversion whose text is otherwise unused.
  for (auto _ : state) benchmark::DoNotOptimize(qm::web_fetch::extract_html(page.html, kPageUrl).text);
  // Counts input HTML rather than Markdown, so the reported throughput is bytes of page per
  // second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.html.size()));
}
BENCHMARK(BM_HtmlToMarkdown)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// Turndown's mean time per conversion in microseconds, or a negative number when node or the
// package is missing (scripts/bootstrap installs it).
double turndown_micros(const Page& page) {
  // The process id keeps two benchmark processes from sharing a folder. turndown_of uses the same
  // path; that works because each function removes the folder before it returns and they run one
  // after the other.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qm-bench-turndown-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / (std::string(page.name) + ".html");
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before node opens it.
  std::ofstream(file, std::ios::binary) << page.html;
  // Standard error is discarded, so a missing node or package shows up only as output that does
  // not parse as a number.
  const std::string cmd = std::string("node '") + QM_SOURCE_DIR + "/bench/web_fetch/turndown_bench.js' '" + QM_SOURCE_DIR +
                          "/tools/turndown' time '" + file.string() + "' " + std::to_string(page.count) + " 2>/dev/null";
  // Stays negative when popen fails, which the caller reads as no measurement.
  double micros = -1;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    // Anything but one parsed number, including empty output, counts as no result.
    if (std::fscanf(p, "%lf", &micros) != 1) micros = -1;
    ::pclose(p);
  }
  std::filesystem::remove_all(dir);
  return micros;
}

// Times this converter in-process and turndown in a node process, one page per run. Both figures
// are means over page.count conversions, and node's start-up is not part of the time taken here
// for our side.
void BM_VersusTurndown(benchmark::State& state) {
  const Page& page = pages()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(page.name);
  for (auto _ : state) {
    // Run before the clock starts, so first-use costs do not fall into the mean.
    benchmark::DoNotOptimize(qm::web_fetch::extract_html(page.html, kPageUrl).text);  // warm-up
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < page.count; ++i) benchmark::DoNotOptimize(qm::web_fetch::extract_html(page.html, kPageUrl).text);
    const double ours =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / page.count;
    const double theirs = turndown_micros(page);
    // Manual time is given in seconds, hence the division. Only our mean becomes the benchmark's
    // time; the warm-up and the node run stay out of it.
    state.SetIterationTime(ours / 1e6);
    state.counters["ours_us"] = ours;
    state.counters["turndown_us"] = theirs;
    // With theirs at 800 and ours at 200 the speedup is 4. A speedup of 0 means turndown gave no
    // time, not that it was slow.
    state.counters["speedup"] = theirs > 0 ? theirs / ours : 0;
  }
}
// One iteration is enough because it already averages page.count conversions, and each further one
// would start node again.
BENCHMARK(BM_VersusTurndown)->DenseRange(0, 3)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A named HTML fragment for the side-by-side print. Our converter gets it wrapped in a main
// element, while turndown gets it bare.
struct Construct {
  const char* name;
  const char* html;
};

// The constructs where the two converters part ways.
const std::vector<Construct> kConstructs = {
    {"image", "<p><img src=\"/a.png\" alt=\"A cat\" title=\"Cute\"></p>"},
    {"figure", "<figure><img src=\"x.jpg\" alt=\"Fig\"><figcaption>The caption</figcaption></figure>"},
    {"inline data image", "<p>See <img src=\"data:image/png;base64,AAAA\" alt=\"the chart\"> here</p>"},
    {"code language", "<pre><code class=\"language-python\">print(1)</code></pre>"},
    {"code language (lang-)", "<pre class=\"lang-js\">x()</pre>"},
    {"link title", "<p><a href=\"/x\" title=\"The title\">link</a></p>"},
    {"relative link", "<p><a href=\"../up\">up</a></p>"},
    {"line break", "<p>one<br>two</p>"},
    {"struck text", "<p><del>gone</del> and <s>struck</s></p>"},
    {"literal * and _", "<p>2*3*4 and _under_ and snake_case</p>"},
    {"line-start marks", "<p>1. not a list</p><p>- dash</p><p># hash</p><p>&gt; quote</p>"},
    {"header-less table", "<table><tr><td>a</td><td>b</td></tr></table>"},
};

// Turndown's Markdown of each construct, or empty texts when node or the package is missing.
std::vector<std::string> turndown_of(const std::vector<Construct>& cs) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qm-bench-turndown-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // All fragments travel in one JSON array, so a single node process converts them and the answers
  // are matched back by position.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& c : cs) list.push_back(c.html);
  const auto file = dir / "constructs.json";
  std::ofstream(file, std::ios::binary) << list.dump();
  const std::string cmd = std::string("node '") + QM_SOURCE_DIR + "/bench/web_fetch/turndown_bench.js' '" + QM_SOURCE_DIR +
                          "/tools/turndown' convert '" + file.string() + "' 2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  std::filesystem::remove_all(dir);
  // Sized before the output is looked at, so the caller can index it by construct even when node
  // returned nothing.
  std::vector<std::string> md(cs.size());
  // The false turns exceptions off: empty or broken output yields a discarded value, which fails
  // the is_array test below and leaves the texts empty.
  const auto parsed = nlohmann::json::parse(out, nullptr, false);
  // A list of another length is ignored as a whole, since its entries could no longer be matched
  // to constructs. A single entry that is not a string only blanks its own cell.
  if (parsed.is_array() && parsed.size() == cs.size())
    for (std::size_t i = 0; i < cs.size(); ++i) md[i] = parsed[i].is_string() ? parsed[i].get<std::string>() : "";
  return md;
}

// Prints a table for reading; the time measured for it covers the node run and the printing, so it
// says nothing about conversion speed.
void BM_ConstructsBesideTurndown(benchmark::State& state) {
  for (auto _ : state) {
    const std::vector<std::string> theirs = turndown_of(kConstructs);
    std::printf("\n%-22s | %-52s | %s\n", "construct", "ours", "turndown + GFM");
    for (std::size_t i = 0; i < kConstructs.size(); ++i) {
      // The main element makes the fragment the content of a page.
      const std::string ours = qm::web_fetch::extract_html(std::string("<main>") + kConstructs[i].html + "</main>", kPageUrl).text;
      // Dumping as JSON writes line breaks as \n, so Markdown of several lines stays in one table
      // row. Longer texts push the next column right rather than being cut.
      std::printf("%-22s | %-52s | %s\n", kConstructs[i].name, nlohmann::json(ours).dump().c_str(),
                  nlohmann::json(theirs[i]).dump().c_str());
    }
    std::printf("\n");
  }
}
// A single iteration, so the table is printed once per run.
BENCHMARK(BM_ConstructsBesideTurndown)->Iterations(1);

}  // namespace
