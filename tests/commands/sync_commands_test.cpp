/*
 * Runs commands that answer before route_command returns, and some of the functions behind them:
 * language detection, locales, program probes, attachment paths and copying an image. Routed calls
 * go through one helper that builds a request and returns its response, and refusals are then read
 * as a JSON string. Environment variables and temporary folders decide what the probes find and
 * where attachments lie, so they have to be in place before the call they steer.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "src/commands/system_probes.h"
#include "src/router/router.h"
#include "src/web_search/language_detection.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_folder.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

using EnvGuard = test::EnvGuard;
using TempDir = test::TempFolder;

// Each call gets an AppHandle of its own. The callback writes to a local variable by reference, so
// this helper suits only commands that answer before route_command returns.
ipc::Response call(std::string name, nlohmann::json args) {
  AppHandle app;
  ipc::Request r;
  r.command = std::move(name);
  r.body = args.dump();
  std::optional<ipc::Response> answer;
  router::route_command(app, std::move(r), [&](ipc::Response x) { answer = std::move(x); });
  EXPECT_TRUE(answer.has_value());
  return answer.value_or(ipc::Response{});
}

// The error has to be a JSON string: get throws when the body holds an object, so a structured
// error needs another reader. The check that the response failed does not stop the test, and the
// text is still read.
std::string error_of(const ipc::Response& r) {
  EXPECT_FALSE(r.ok) << r.json;
  return nlohmann::json::parse(r.json).get<std::string>();
}

TEST(DetectLanguage, RecognisesTheInterfaceLanguages) {
  struct Case {
    const char* code;
    const char* text;
  } cases[] = {
      {"en", "The quick brown fox jumps over the lazy dog while the farmer watches from the porch."},
      {"ru", "Быстрая коричневая лиса прыгает через ленивую собаку, пока фермер смотрит с крыльца."},
      {"es", "El rápido zorro marrón salta sobre el perro perezoso mientras el granjero mira desde el porche."},
      {"pt", "A rápida raposa marrom pula sobre o cachorro preguiçoso enquanto o fazendeiro observa da varanda."},
      {"it", "La veloce volpe marrone salta sopra il cane pigro mentre il contadino guarda dal portico."},
      {"fr", "Le rapide renard brun saute par-dessus le chien paresseux pendant que le fermier regarde depuis le porche."},
      {"de", "Der schnelle braune Fuchs springt über den faulen Hund, während der Bauer von der Veranda aus zusieht."},
      {"uk", "Швидка руда лисиця стрибає через ледачого собаку, поки фермер дивиться з ганку свого будинку."},
      {"ar", "الثعلب البني السريع يقفز فوق الكلب الكسول بينما يراقب المزارع من الشرفة في الصباح الباكر."},
      {"hi", "तेज़ भूरी लोमड़ी आलसी कुत्ते के ऊपर कूदती है जबकि किसान बरामदे से देखता है और मुस्कुराता है।"},
      {"ja", "素早い茶色の狐が怠け者の犬を飛び越え、農夫はポーチからそれを見ています。今日はとても良い天気です。"},
      {"pl", "Szybki brązowy lis przeskakuje nad leniwym psem, podczas gdy rolnik obserwuje z ganku swojego domu."},
      {"ko", "빠른 갈색 여우가 게으른 개를 뛰어넘고 농부는 현관에서 그것을 지켜보고 있습니다. 오늘은 날씨가 좋습니다."},
      {"da", "Jeg har ikke nogen idé om, hvad der skete i går aftes, men det var virkelig sjovt at være sammen med jer alle sammen."},
      {"sv", "Det är en vacker dag idag och jag ska gå till affären för att köpa mjölk och bröd till frukosten."},
      {"fi", "Nopea ruskea kettu hyppää laiskan koiran yli, kun maanviljelijä katselee kuistilta talonsa edessä."},
      {"tr", "Hızlı kahverengi tilki tembel köpeğin üzerinden atlarken çiftçi verandadan onu izliyor ve gülümsüyor."},
      {"nl", "De snelle bruine vos springt over de luie hond terwijl de boer vanaf de veranda toekijkt en glimlacht."},
      {"cs", "Rychlá hnědá liška skáče přes líného psa, zatímco farmář se dívá z verandy svého domu a usmívá se."},
      {"vi", "Con cáo nâu nhanh nhẹn nhảy qua con chó lười biếng trong khi người nông dân nhìn từ hiên nhà."},
      {"th", "สุนัขจิ้งจอกสีน้ำตาลกระโดดข้ามสุนัขขี้เกียจในขณะที่ชาวนามองดูจากระเบียงบ้านของเขาอย่างมีความสุข"},
      {"id", "Rubah cokelat yang cepat melompati anjing malas sementara petani menonton dari beranda rumahnya setiap pagi."},
      {"zh-Hans", "我们今天去北京参观博物馆，然后在饭店吃晚饭。这个城市的历史非常悠久，我们都很喜欢这里。"},
      {"zh-Hant", "我們今天去北京參觀博物館，然後在飯店吃晚飯。這個城市的歷史非常悠久，我們都很喜歡這裡。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto d = web_search::detect_text_language(c.text);
    // The language is an optional, and reading an empty one is undefined, so the test stops here
    // when nothing was detected.
    ASSERT_TRUE(d.language.has_value()) << c.text;
    EXPECT_EQ(*d.language, c.code);
    EXPECT_GT(d.confidence, 0.0);
    EXPECT_LE(d.confidence, 1.0);
    // Each sample is a full sentence or more, and has to count as reliable. Two words do not, as
    // the short Latin text below shows.
    EXPECT_TRUE(d.reliable);
  }
}

TEST(DetectLanguage, NothingToDetectGivesTheEmptyAnswer) {
  // Text inside a code fence is not used for detection. An open fence without an end swallows the
  // rest of the text, so the English words after it give nothing either.
  for (const char* text : {"", "   \n\t ", "```python\nprint('hello world, this is code')\n```",
                           "```\nunterminated fence with words in english"}) {
    SCOPED_TRACE(text);
    auto r = call("detect_language", {{"text", text}});
    ASSERT_TRUE(r.ok);
    // The raw text is compared, which fixes the order of the members and the form 0.0.
    EXPECT_EQ(r.json, R"({"language":null,"confidence":0.0,"reliable":false})");
  }
}

TEST(DetectLanguage, ChineseVariantCountsTheListedCharacters) {
  // Equal counts, or none of the listed characters, is simplified.
  // No listed character at all; then one of each list.
  const std::string plain =
      "我喜好吃苹果和香蕉，他也喜好吃水果。我的朋友住在北京，每天早上去公园跑步，晚上在家里听歌。"
      "今天很暖和，我和朋友一起去公园散步，看到很多花和小鸟。";
  // The second text adds one traditional and one simplified form of the same character, a tie of 1
  // to 1, and the tie goes to simplified.
  for (const std::string& text : {plain, plain + "愛爱"}) {
    auto r = web_search::detect_text_language(text);
    ASSERT_TRUE(r.language.has_value()) << text;
    EXPECT_EQ(*r.language, "zh-Hans") << text;
  }
  // Traditional forms such as 這 and 題 prevail here, so the answer changes to the other variant.
  auto trad = web_search::detect_text_language("這個問題很難，我們需要認真討論這個問題的解決方法。");
  ASSERT_TRUE(trad.language.has_value());
  EXPECT_EQ(*trad.language, "zh-Hant");
}

TEST(DetectLanguage, ShortLatinTextIsNotReliable) {
  // Only the reliability is checked, since two words leave the language itself open.
  auto two = web_search::detect_text_language("hello world");
  EXPECT_FALSE(two.reliable);
}

TEST(DetectLanguage, CleaningRemovesCodeLinksAddressesAndMarkers) {
  // A link keeps its label and loses its target.
  EXPECT_EQ(web_search::clean_text_for_detection("see [the docs](http://x.y/z) now"), "see the docs now");
  // What is removed leaves one space, so that the words around it do not run together. Here that
  // space stands between the two already there, which makes three.
  EXPECT_EQ(web_search::clean_text_for_detection("a `code` b"), "a   b");
  EXPECT_EQ(web_search::clean_text_for_detection("mail me@example.com or https://a.b/c"), "mail   or  ");
  // Each pair of stars becomes a space, hence two spaces before "bold" and one after it. The
  // heading and quote markers leave a single space at the start of their line, and the line break
  // stays.
  EXPECT_EQ(web_search::clean_text_for_detection("# Title\n> quote **bold**"), " Title\n quote  bold ");
  EXPECT_EQ(web_search::clean_text_for_detection("<b>x</b>"), " x ");
  // Word boundaries, white space and digits are Unicode's, not ASCII's.
  EXPECT_EQ(web_search::clean_text_for_detection("文https://a.b"), "文https://a.b");
  // The ideographic space ends the address and is itself kept on both sides. In the line before, 文
  // is a word character directly in front of the address, so no word starts there and the text
  // stays as it is.
  EXPECT_EQ(web_search::clean_text_for_detection("见\u3000https://a.b/c\u3000下文"), "见\u3000 \u3000下文");
  // U+0661 is the Arabic-Indic digit one, so this is taken as the number of a list item.
  EXPECT_EQ(web_search::clean_text_for_detection("\u0661. بند"), " بند");
  // An ideographic space before the heading marker goes away together with it.
  EXPECT_EQ(web_search::clean_text_for_detection("\u3000# 标题"), " 标题");
}

TEST(SystemLocales, ReadFromTheLocaleVariables) {
  {
    // The list in LANGUAGE is split at its colon and comes first, followed by LANG. Underscores
    // become hyphens and the encoding is cut off, so en_US.UTF-8 gives en-US.
    EnvGuard a("LANGUAGE", "de_DE:fr"), b("LC_ALL", std::nullopt), c("LC_MESSAGES", std::nullopt),
        d("LANG", "en_US.UTF-8");
    EXPECT_EQ(commands::system_locales(), (std::vector<std::string>{"de-DE", "fr", "en-US"}));
  }
  {
    // "C" names no language, so it adds no entry to the list.
    EnvGuard a("LANGUAGE", std::nullopt), b("LC_ALL", "C"), c("LC_MESSAGES", std::nullopt), d("LANG", std::nullopt);
    EXPECT_TRUE(commands::system_locales().empty());
  }
  auto r = call("get_system_locales", nlohmann::json::object());
  ASSERT_TRUE(r.ok);
  // The real environment is read here, and the machine decides what it holds, so only the shape of
  // the answer is checked.
  EXPECT_TRUE(nlohmann::json::parse(r.json).is_array());
}

TEST(Probes, ChromeVariableNamingAnExistingPathCounts) {
  TempDir dir;
  auto fake = dir.path() / "my-chrome";
  std::ofstream(fake) << "#!/bin/sh\n";
  {
    // PATH names the temporary folder, so a browser installed on the machine is not found through
    // it. The file is created without execute permission, so its existence is what counts.
    EnvGuard chrome("CHROME", fake.string()), path("PATH", dir.path().string());
    EXPECT_TRUE(commands::chrome_available());
  }
  {
    // A variable that names a missing file does not count, and "my-chrome" in the PATH folder is
    // not a name that the probe accepts.
    EnvGuard chrome("CHROME", (dir.path() / "missing").string()), path("PATH", dir.path().string());
    EXPECT_FALSE(commands::chrome_available());
  }
}

TEST(Probes, ObscuraFoundThroughTheVariable) {
  TempDir dir;
  auto program = dir.path() / "obscura-build";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // probe looks for it.
  std::ofstream(program) << "x";
  {
    // The spaces around the path are trimmed. The file is not called "obscura", so it has to be
    // the variable that finds it.
    EnvGuard v("QUILLMERE_OBSCURA_PATH", "  " + program.string() + "  "), path("PATH", dir.path().string());
    auto r = call("is_obscura_available", nlohmann::json::object());
    EXPECT_EQ(r.json, "true");
  }
  {
    // A value of spaces alone names no program, and the PATH folder holds no "obscura" yet.
    EnvGuard v("QUILLMERE_OBSCURA_PATH", "   "), path("PATH", dir.path().string());
    EXPECT_EQ(call("is_obscura_available", nlohmann::json::object()).json, "false");
  }
  {
    EnvGuard v("QUILLMERE_OBSCURA_PATH", std::nullopt), path("PATH", dir.path().string());
    // This block has to come last: the file stays in the folder that PATH names, and could turn
    // the "false" of the block above into "true".
    std::ofstream(dir.path() / "obscura") << "x";
    EXPECT_EQ(call("is_obscura_available", nlohmann::json::object()).json, "true");
  }
}

TEST(AttachmentUrl, JoinsInsideTheAttachmentsFolder) {
  TempDir home;
  // Both variables are set, and the expected path shows that XDG_DATA_HOME is the one that
  // decides.
  EnvGuard h("HOME", home.path().string()), x("XDG_DATA_HOME", (home.path() / "data").string());
  auto r = call("get_attachment_url", {{"storagePath", "files/a b.png"}});
  ASSERT_TRUE(r.ok) << r.json;
  // The answer is a plain file path with its space left unescaped. The file was never created, so
  // it need not exist.
  EXPECT_EQ(nlohmann::json::parse(r.json).get<std::string>(),
            (home.path() / "data" / "app.quillmere.desktop" / "attachments").string() + "/files/a b.png");
  // The three ways out are climbing at the start, climbing back through a folder and one level
  // further, and an absolute path.
  for (const char* escape : {"../secret", "files/../../x", "/etc/passwd"}) {
    SCOPED_TRACE(escape);
    EXPECT_FALSE(call("get_attachment_url", {{"storagePath", escape}}).ok);
  }
}

TEST(CopyImage, RefusesMissingOrBadData) {
  TempDir home;
  EnvGuard h("HOME", home.path().string()), x("XDG_DATA_HOME", (home.path() / "data").string());
  EXPECT_EQ(error_of(call("copy_image_to_clipboard", nlohmann::json::object())), "No image data provided");
  // Members that are null count as absent ones.
  EXPECT_EQ(error_of(call("copy_image_to_clipboard", {{"storagePath", nullptr}, {"base64Data", nullptr}})),
            "No image data provided");
  // "@" is not in the base64 alphabet. Only the start of the message is compared, since the rest
  // gives the decoder's own reason.
  EXPECT_TRUE(error_of(call("copy_image_to_clipboard", {{"base64Data", "data:image/png;base64,@@@"}}))
                  .starts_with("Failed to decode base64: "));
  // "hello" is valid base64 of bytes that are no image.
  EXPECT_TRUE(error_of(call("copy_image_to_clipboard", {{"base64Data", "aGVsbG8="}}))
                  .starts_with("Failed to decode image: "));
  // The file wins over the base64 text, which is then never decoded.
  std::string file_error = error_of(call("copy_image_to_clipboard", {{"storagePath", "files/missing.png"}, {"base64Data", "@@@"}}));
  // The wording for a missing file is left open. What matters is that the error does not come from
  // the base64 text.
  EXPECT_FALSE(file_error.starts_with("Failed to decode base64")) << file_error;
}

// A stored path never leads out of the attachments folder through a link, and a named pipe
// there answers at once instead of holding the caller.
TEST(CopyImage, StoredPathRefusesLinksPipesAndFolders) {
  TempDir home;
  EnvGuard h("HOME", home.path().string()), x("XDG_DATA_HOME", (home.path() / "data").string());
  const fs::path files = home.path() / "data/app.quillmere.desktop/attachments/files";
  // The folder has an image's name, so the refusal has to come from what the entry is and not from
  // its extension.
  fs::create_directories(files / "folder.png");
  fs::create_directories(home.path() / "outside");
  std::ofstream(home.path() / "outside/secret.png") << "secret";
  fs::create_symlink(home.path() / "outside/secret.png", files / "out.png");
  // This link is a folder in the middle of a path, so checking the last part alone would miss it.
  fs::create_symlink(home.path() / "outside", files / "out-dir");
  fs::create_symlink(home.path() / "outside/none.png", files / "dangling.png");
  // Opening a pipe for reading normally waits until something opens it for writing, and nothing
  // here does.
  ASSERT_EQ(::mkfifo((files / "fifo").c_str(), 0600), 0);
  const std::pair<const char*, const char*> cases[] = {
      {"files/fifo", "not a regular file (named pipe)"},
      {"files/out.png", "symbolic link not followed"},
      {"files/out-dir/secret.png", "symbolic link not followed"},
      {"files/dangling.png", "symbolic link not followed"},
      {"files/folder.png", "not a regular file (directory)"},
  };
  for (const auto& [path, error] : cases) {
    // The call runs on another thread so that one stuck on the pipe is noticed instead of hanging
    // the whole test.
    auto answer = std::async(std::launch::async, [&] {
      return call("copy_image_to_clipboard", {{"storagePath", path}});
    });
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      // The future from std::async waits for its thread when destroyed, so a stuck reader has to
      // be released before the test can fail. Opening the write end does that, and O_NONBLOCK
      // makes the open fail at once when no reader is there.
      int fd = ::open((files / "fifo").c_str(), O_WRONLY | O_NONBLOCK);  // free the reader
      if (fd >= 0) ::close(fd);
      answer.wait();
      FAIL() << path << " blocked";
    }
    EXPECT_EQ(error_of(answer.get()), error) << path;
  }
  // The target of the dangling link must still be missing, so trying the path did not create it.
  EXPECT_FALSE(fs::exists(home.path() / "outside/none.png"));
}

TEST(CopyImage, WithoutADisplayTheClipboardStepFailsPlainly) {
  // A 1x1 PNG.
  const char* png =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
  // The image passes both decoding steps, so the error has to come from the clipboard. The test
  // counts on a run without a display, because a copy that succeeds would fail it.
  auto r = call("copy_image_to_clipboard", {{"base64Data", std::string("data:image/png;base64,") + png}});
  EXPECT_TRUE(error_of(r).starts_with("Failed to copy image: ")) << r.json;
}

}  // namespace
}  // namespace qm
