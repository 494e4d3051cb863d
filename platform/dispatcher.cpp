#include "platform/dispatcher.hpp"

#include <utility>

#include "platform/operation_catalogue.hpp"
#include "platform/reopening_bound.hpp"
#include "platform/request_hooks.hpp"
#include "support/api_errors.hpp"
#include "support/service_context.hpp"

namespace tolvane::platform {

Result<JsonValue, ApiError> dispatch_operation(RequestEnvelope&& envelope) {
  // The name first: an unknown operation answers so whatever its payload holds.
  const OperationEntry* operation = find_operation(envelope.operation.view());
  if (operation == nullptr) return fail(api_errors::unsupported_operation);
  // The request's one clock reading and its random source, for every service
  // it calls and for the handles and tokens it hands out, and the bound of
  // every vault file it hands out.
  RequestHooks* hooks = installed_request_hooks();
  const ServiceContext context = hooks == nullptr
                                     ? ServiceContext{utc_now(), system_random_source(), kLibraryReopeningBound}
                                     : ServiceContext{hooks->now(), hooks->random(), hooks->reopening_bound()};
  return operation->run(std::move(envelope.payload), context);
}

}  // namespace tolvane::platform
