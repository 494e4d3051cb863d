#include "platform/dispatcher.hpp"

#include <optional>
#include <utility>

#include "platform/library_random.hpp"
#include "platform/operation_catalogue.hpp"
#include "platform/test_seams.hpp"
#include "support/api_errors.hpp"
#include "support/service_context.hpp"

namespace tolvane::platform {

Result<JsonValue, ApiError> dispatch_operation(RequestEnvelope&& envelope) {
  // The name first: an unknown operation answers so whatever its payload holds.
  const OperationEntry* operation = find_operation(envelope.operation.view());
  if (operation == nullptr) return fail(api_errors::unsupported_operation);
  // The request's one clock reading and its random source, for every service it calls.
  UtcDateTime now = utc_now();
  TOLVANE_TEST_SEAM(if (const auto fixed = test_seams::fixed_clock()) now = UtcDateTime{*fixed};)
  const ServiceContext context{now, library_random_source()};
  return operation->run(std::move(envelope.payload), context);
}

}  // namespace tolvane::platform
