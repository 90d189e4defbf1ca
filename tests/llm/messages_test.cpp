#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/llm/llm.h"

namespace qm::llm {
namespace {

using namespace providers;

std::string doc_type(DocumentMediaType t) {
  switch (t) {
    case DocumentMediaType::PlainText: return "txt";
    case DocumentMediaType::Html: return "html";
    case DocumentMediaType::Css: return "css";
    case DocumentMediaType::Markdown: return "md";
    case DocumentMediaType::Csv: return "csv";
    case DocumentMediaType::Xml: return "xml";
    case DocumentMediaType::Javascript: return "js";
    case DocumentMediaType::Python: return "py";
    case DocumentMediaType::Pdf: return "pdf";
  }
  return "?";
}

std::string image(const Image& i) {
  return "image(" + (i.media_type ? std::string(image_mime(*i.media_type)) : std::string("none")) + "," +
         i.detail.value_or("-") + "):" + i.data;
}

// A compact picture of a message: role, then each part with its kind and content.
std::string describe(const Message& m) {
  std::string out;
  if (auto* u = std::get_if<UserMessage>(&m)) {
    out = "user";
    for (const auto& part : u->content) {
      out += " | ";
      if (auto* t = std::get_if<Text>(&part)) out += "text:" + t->text;
      else if (auto* d = std::get_if<Document>(&part)) out += "doc(" + doc_type(d->media_type) + "):" + d->data;
      else if (auto* i = std::get_if<Image>(&part)) out += image(*i);
      else if (auto* r = std::get_if<ToolResult>(&part)) {
        out += "result(" + r->id + "," + r->call_id.value_or("-") + ")";
        for (const auto& c : r->content) {
          if (auto* t = std::get_if<Text>(&c)) out += " text:" + t->text;
          else if (auto* i = std::get_if<Image>(&c)) out += " " + image(*i);
        }
      }
    }
  } else {
    out = "assistant";
    for (const auto& part : std::get<AssistantMessage>(m).content) {
      out += " | ";
      if (auto* t = std::get_if<Text>(&part)) out += "text:" + t->text;
      else if (auto* r = std::get_if<Reasoning>(&part)) out += "reasoning:" + r->text;
      else if (auto* c = std::get_if<ToolCall>(&part))
        out += "call(" + c->id + "," + c->call_id.value_or("-") + "," + c->name + "):" + c->arguments.dump();
    }
  }
  return out;
}

TEST(ModelMessages, RolesBecomeTheLibraryForms) {
  struct Case {
    ModelMessage in;
    std::string want;
  };
  ModelMessage files;
  files.role = "user";
  files.content = "look";
  files.text_files = {{"a.md", "x", "text/markdown", {}}, {"b.pdf", "y", "Application/PDF", {}}};
  files.images = {{"AAAA", "IMAGE/JPG"}};
  ModelMessage odd_types;
  odd_types.role = "User";
  odd_types.text_files = {{"c.html", "z", "text/html; charset=utf-8", {}}, {"d.html", "w", "TEXT/HTML", {}}};
  odd_types.images = {{"BB", "image/svg+xml"}, {"CC", "image/webp"}};
  ModelMessage calls;
  calls.role = "assistant";
  calls.tool_calls = {{"t1", "read", R"({"path": "a"})", std::nullopt, {}}, {"t2", "bash", "ls -la", "c2", {}},
                      {"t3", "glob", "", std::nullopt, {}}};
  calls.reasoning = "plan";
  const std::vector<Case> cases = {
      {{"user", "", {}, {}, {}, {}, {}, {}}, "user | text:"},
      {files, "user | text:look | doc(md):<document>\n<filename>a.md</filename>\n<content>\nx\n</content>\n</document>"
              " | doc(txt):<document>\n<filename>b.pdf</filename>\n<content>\ny\n</content>\n</document>"
              " | image(image/jpeg,auto):AAAA"},
      {odd_types, "user | text: | doc(txt):<document>\n<filename>c.html</filename>\n<content>\nz\n</content>\n</document>"
                  " | doc(html):<document>\n<filename>d.html</filename>\n<content>\nw\n</content>\n</document>"
                  " | image(none,auto):BB | image(image/webp,auto):CC"},
      {{"assistant", "hi", {}, {}, {}, {}, {}, std::string()}, "assistant | text:hi"},
      {{"assistant", "", {}, {}, {}, {}, {}, "why"}, "assistant | reasoning:why | text:"},
      {calls, R"(assistant | reasoning:plan | call(t1,-,read):{"path":"a"} | call(t2,c2,bash):"ls -la" | call(t3,-,glob):"")"},
      {{"assistant", "", {}, {}, {{"t1", "x", "{}", {}, {}}}, {}, {}, {}}, "assistant | call(t1,-,x):{}"},
      {{"tool", "plain output", {}, {}, {}, std::nullopt, std::nullopt, {}}, "user | result(,-) text:plain output"},
      {{"tool", "a\ndata:image/png;base64,QUJD\nb", {}, {}, {}, "t9", "c9", {}},
       "user | result(t9,c9) text:a\n[image attached below]\nb image(image/png,-):QUJD"},
      {{"critic", "said", {}, {}, {}, {}, {}, {}}, "user | text:said"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(shape_model_message(c.in)), c.want) << c.in.role;
  EXPECT_EQ(describe(build_assistant_tool_call_message("", {}, std::nullopt)), "assistant | text:");
}

}  // namespace
}  // namespace qm::llm
