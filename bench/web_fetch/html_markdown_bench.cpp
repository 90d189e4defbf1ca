// HTML to Markdown over the extraction tests' kind of pages and a 2 MB article, beside npm
// turndown under node in the same run. BM_VersusTurndown reports both mean times per page and
// their ratio ("speedup": turndown's time over ours; at least 1 is the goal).

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "src/web_fetch/extract.h"

namespace {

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

struct Page {
  const char* name;
  std::string html;
  int count;  // conversions per timing
};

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
  for (auto _ : state) benchmark::DoNotOptimize(qm::web_fetch::extract_html(page.html, kPageUrl).text);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.html.size()));
}
BENCHMARK(BM_HtmlToMarkdown)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// Turndown's mean time per conversion in microseconds, or a negative number when node or the
// package is missing (scripts/bootstrap installs it).
double turndown_micros(const Page& page) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qm-bench-turndown-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / (std::string(page.name) + ".html");
  std::ofstream(file, std::ios::binary) << page.html;
  const std::string cmd = std::string("node '") + QM_SOURCE_DIR + "/bench/web_fetch/turndown_bench.js' '" + QM_SOURCE_DIR +
                          "/tools/turndown' '" + file.string() + "' " + std::to_string(page.count) + " 2>/dev/null";
  double micros = -1;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    if (std::fscanf(p, "%lf", &micros) != 1) micros = -1;
    ::pclose(p);
  }
  std::filesystem::remove_all(dir);
  return micros;
}

void BM_VersusTurndown(benchmark::State& state) {
  const Page& page = pages()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(page.name);
  for (auto _ : state) {
    benchmark::DoNotOptimize(qm::web_fetch::extract_html(page.html, kPageUrl).text);  // warm-up
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < page.count; ++i) benchmark::DoNotOptimize(qm::web_fetch::extract_html(page.html, kPageUrl).text);
    const double ours =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / page.count;
    const double theirs = turndown_micros(page);
    state.SetIterationTime(ours / 1e6);
    state.counters["ours_us"] = ours;
    state.counters["turndown_us"] = theirs;
    state.counters["speedup"] = theirs > 0 ? theirs / ours : 0;
  }
}
BENCHMARK(BM_VersusTurndown)->DenseRange(0, 3)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
