#pragma once
// The runner of the examples of a documentation page.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/markdown_page.hpp"
#include "tools/request_script.hpp"

namespace tolvane::tools {

// Sends the requests of the page's jsonl blocks through the library, top to
// bottom, and answers 0 when every reply is as shown and every json and csv
// block of the page was sent by one of the requests. It answers 1 at the
// first reply that is not as shown, naming its request; after the last one
// when a block was not sent, naming its line; and before sending anything
// when the blocks are malformed or of a form it does not read, a link names
// no heading of its page, or one of `operations` has no section
// (`## \`NAME\``) or one that holds no jsonl block. The caller names the
// operations whose sections the page owes: all of them on the reference,
// none on a page of forms.
int run_page_examples(const std::filesystem::path& page, std::span<const std::string> operations);

// The section of the operation `name` on the reference, headed "## `NAME`";
// nothing, said on standard error, when the page has none.
std::optional<Section> operation_section(const MarkdownPage& page, std::string_view name);

// Says each fault on standard error ("line N: ..."), in the order of the
// lines; true when there is none.
bool tell_faults(std::vector<ScriptFault> faults);

}  // namespace tolvane::tools
