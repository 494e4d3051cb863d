// The sorted writer's bytes against Python's json.dumps(sort_keys=True,
// separators=(',',':'), ensure_ascii=False) on a generated corpus of texts
// without floats (Python sorts names by code point, which is the unsigned-byte
// order of their UTF-8 as long as there are no lone surrogates; there are none).

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/json/json_reader.hpp"
#include "support/json/json_writer.hpp"

namespace tolvane {
namespace {

// Builds random but valid JSON texts by writing the characters directly, so the reader also meets
// spellings a writer would not produce, such as needless escapes and odd spacing. value() recurses
// through array() and object(). Each choice draws from the one generator, so an added or removed
// pick() changes the texts that follow it.
class CorpusGenerator {
 public:
  explicit CorpusGenerator(std::uint64_t seed) : rng_(seed) {}

  std::string value(int depth) {
    // Cases 6 and 7 open containers and can be drawn only while depth is above 0, which is what
    // ends the recursion: value(5) nests at most five containers before only scalars are left.
    // Strings hold two cases and so come up twice as often as any other single case.
    switch (pick(depth > 0 ? 8 : 6)) {
      case 0: return "null";
      case 1: return pick(2) ? "true" : "false";
      case 2: return unsigned_text();
      case 3: return negative_text();
      case 4:
      case 5: return string_text();
      case 6: return array(depth - 1);
      default: return object(depth - 1);
    }
  }

 private:
  // Returns 0 to n - 1 inclusive. n must be at least 1, since 0 - 1 would wrap to the largest
  // std::size_t.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  std::string ws() {
    static constexpr const char* kSpace[] = {"", "", "", " ", "\t", "\r\n", "\n  "};
    return kSpace[pick(7)];
  }

  std::string unsigned_text() {
    static constexpr std::uint64_t kEdges[] = {0,
                                               1,
                                               9,
                                               10,
                                               255,
                                               256,
                                               4294967295ULL,
                                               4294967296ULL,
                                               9223372036854775807ULL,
                                               9223372036854775808ULL,
                                               18446744073709551615ULL};
    // A third of the draws come from the edges, where the digit count or the integer width
    // changes; random numbers would hardly ever hit them.
    if (pick(3) == 0) return std::to_string(kEdges[pick(std::size(kEdges))]);
    // The random shift of 0 to 63 bits varies the length of the number. Without it nearly all
    // values would have 19 or 20 digits; a shift of 60, for example, leaves 0 to 15.
    return std::to_string(rng_() >> pick(64));
  }
  std::string negative_text() {
    if (pick(4) == 0) return "-9223372036854775808";
    // Shifting by at least one bit keeps the magnitude at or below 9223372036854775807, so the
    // negative number still fits 64 bits and is not read as a float. The one value beyond that,
    // the signed minimum, is supplied by the branch above.
    const std::uint64_t magnitude = (rng_() >> (1 + pick(63))) | 1;  // never -0
    std::string out = "-";
    out += std::to_string(magnitude);
    return out;
  }

  // Cases 2 to 5 cover the two-, three- and four-byte UTF-8 ranges. The three-byte range is split
  // around 0xD800 to 0xDFFF so that no surrogate is ever drawn, and the largest result is 0x10000
  // + 0xFFFFF = 0x10FFFF.
  std::uint32_t code_point() {
    switch (pick(7)) {
      case 0: return static_cast<std::uint32_t>(pick(0x20));  // control
      case 1: return pick(2) ? '"' : (pick(2) ? '\\' : (pick(2) ? '/' : 0x7F));
      case 2: return static_cast<std::uint32_t>(0x80 + pick(0x780));
      case 3: return static_cast<std::uint32_t>(0x800 + pick(0xD800 - 0x800));
      case 4: return static_cast<std::uint32_t>(0xE000 + pick(0x10000 - 0xE000));
      case 5: return static_cast<std::uint32_t>(0x10000 + pick(0x100000));
      default: return static_cast<std::uint32_t>('a' + pick(26));
    }
  }
  // Expects a code point up to 0x10FFFF that is no surrogate; it checks neither. U+00E9 takes the
  // two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  static std::string u_escape(std::uint32_t unit) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(unit & 0xFFFF));
    return buffer;
  }
  // Returns the JSON spelling with its quotes, not the decoded string, so object() can use it as a
  // name unchanged.
  std::string string_text() {
    std::string out = "\"";
    const std::size_t length = pick(12);
    for (std::size_t i = 0; i < length; ++i) {
      const std::uint32_t cp = code_point();
      const bool must_escape = cp < 0x20 || cp == '"' || cp == '\\';
      // Characters that JSON forbids raw are escaped each time, the rest in one case out of four,
      // so the same character reaches the reader in both forms.
      if (must_escape || pick(4) == 0) {
        if (cp == '"' || cp == '\\' || cp == '/') {
          out += '\\';
          out += static_cast<char>(cp);
        } else if (cp == '\n' && pick(2)) {
          out += "\\n";
        } else if (cp >= 0x10000) {
          const std::uint32_t v = cp - 0x10000;
          out += u_escape(0xD800 + (v >> 10)) + u_escape(0xDC00 + (v & 0x3FF));
        } else {
          out += u_escape(cp);
        }
      } else {
        append_utf8(out, cp);
      }
    }
    return out + "\"";
  }
  std::string array(int depth) {
    std::string out = "[";
    out += ws();
    const std::size_t n = pick(5);
    for (std::size_t i = 0; i < n; ++i) {
      if (i != 0) {
        out += ',';
        out += ws();
      }
      out += value(depth);
      out += ws();
    }
    out += ']';
    return out;
  }
  std::string object(int depth) {
    std::string out = "{";
    out += ws();
    const std::size_t n = pick(6);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < n; ++i) {
      // Reuse a name now and then: both sides keep the last value.
      std::string name = !names.empty() && pick(5) == 0 ? names[pick(names.size())] : string_text();
      names.push_back(name);
      if (i != 0) {
        out += ',';
        out += ws();
      }
      out += name;
      out += ws();
      out += ':';
      out += ws();
      out += value(depth);
      out += ws();
    }
    out += '}';
    return out;
  }

  std::mt19937_64 rng_;
};

std::string run_python(const std::filesystem::path& input) {
  // The script sits in shell double quotes, so it uses only single quotes itself. The newline
  // escape passes through three layers: C++ leaves two backslashes, the shell reduces them to one,
  // and Python reads \n inside the bytes literal.
  const std::string command =
      "/usr/bin/python3 -c \"import json,sys\n"
      "out=sys.stdout.buffer\n"
      "for line in open(sys.argv[1],encoding='utf-8'):\n"
      "  "
      "out.write(json.dumps(json.loads(line),separators=(',',':'),sort_keys=True,ensure_ascii=False).encode('utf-8')+b'"
      "\\\\n')\n"
      "\" " +
      input.string();
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[65536];
  // Reads until end of file before pclose(), so the child can write all its output before it is
  // waited for.
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

TEST(JsonDifferential, SortedWriterMatchesPython) {
  if (!std::filesystem::exists("/usr/bin/python3")) FAIL() << "python3 absent";
  CorpusGenerator generator(0x70117a3e);
  std::vector<std::string> texts;
  std::string ours;
  for (int i = 0; i < 400; ++i) {
    std::string text = generator.value(5);
    // One text per line for Python: raw line ends may only sit between tokens.
    for (char& c : text) {
      // A carriage return must go too, because Python's text mode also ends a line there. String
      // contents are untouched, as string_text() writes control characters only as escapes.
      if (c == '\n' || c == '\r') c = ' ';
    }
    auto value = parse_json_value(text);
    ASSERT_TRUE(value.ok()) << text << ": " << json_read_error_name(value.error());
    ours += std::string(to_json_text(*value).view()) + "\n";
    texts.push_back(std::move(text));
  }
  const auto input = std::filesystem::path(TOLVANE_BINARY_DIR) / "json_differential_corpus.txt";
  {
    // The inner scope closes and thereby flushes the file before Python opens it.
    std::ofstream file(input, std::ios::binary);
    for (const auto& text : texts) file << text << "\n";
  }
  const std::string theirs = run_python(input);
  // Removed before the assertions below, so a mismatch does not leave the file behind.
  std::filesystem::remove(input);
  ASSERT_FALSE(theirs.empty()) << "python3 produced nothing";
  std::istringstream a(ours), b(theirs);
  std::string line_a, line_b;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::getline(a, line_a);
    std::getline(b, line_b);
    // If Python stopped after some whole lines, line_b is empty here and the comparison fails on
    // the first text it did not answer.
    ASSERT_EQ(line_a, line_b) << "input: " << texts[i];
  }
}

}  // namespace
}  // namespace tolvane
