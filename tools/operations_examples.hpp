#pragma once
// The runner of the operations reference's examples.

#include <filesystem>
#include <span>
#include <string>

namespace tolvane::tools {

// Sends the requests of the page's jsonl blocks through the library, top to
// bottom, and answers 0 when every reply is as shown. It answers 1 at the
// first reply that is not, naming its request, and before sending anything
// when the blocks are malformed or an operation's section (`## \`NAME\``, one
// for each of `operations`) holds no block.
int run_operation_examples(const std::filesystem::path& page, std::span<const std::string> operations);

}  // namespace tolvane::tools
