#pragma once
// The runner of the examples of a documentation page.

#include <filesystem>
#include <span>
#include <string>

namespace tolvane::tools {

// Sends the requests of the page's jsonl blocks through the library, top to
// bottom, and answers 0 when every reply is as shown and every json and csv
// block of the page was sent by one of the requests. It answers 1 at the
// first reply that is not as shown, naming its request; after the last one
// when a block was not sent, naming its line; and before sending anything
// when the blocks are malformed or, on a page that holds operations' sections
// (`## \`NAME\``, NAME one of `operations`), one of those operations' sections
// holds no jsonl block or is missing.
int run_page_examples(const std::filesystem::path& page, std::span<const std::string> operations);

}  // namespace tolvane::tools
