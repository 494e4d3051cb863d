// Failures of the vault cryptography as the host sees them: one fixed pair per
// kind, never the detail text a kind may carry.
#include "platform/error_catalogue.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/reply_writer.hpp"

namespace tolvane::platform {
namespace {

struct Mapping {
  CoreError error;
  ApiError expected;
};

class VaultErrorMapping : public ::testing::TestWithParam<Mapping> {};

TEST_P(VaultErrorMapping, GivesTheFixedPairAndDropsTheDetail) {
  CoreError error = GetParam().error;
  const ApiError mapped = map_vault_error(std::move(error));
  EXPECT_EQ(mapped, GetParam().expected);
  EXPECT_TRUE(error.text.empty()) << error.text.view();  // the detail does not outlive the mapping
  const SecureString reply = write_error_envelope("r-1", mapped);
  EXPECT_EQ(reply.view().find("detail"), std::string_view::npos) << reply.view();
}

const ApiError kWrongCredentials{"wrong_credentials", "Could not unlock the vault"};
const ApiError kNotVerified{"corrupt_or_tampered_vault", "The vault could not be verified"};

INSTANTIATE_TEST_SUITE_P(
    EveryKind, VaultErrorMapping,
    ::testing::Values(
        // A wrong password and a failed unlock of any other kind look the same.
        Mapping{CoreError::wrong_password(), kWrongCredentials},
        Mapping{CoreError::generic_unlock(), kWrongCredentials}, Mapping{CoreError::corrupt_vault(), kNotVerified},
        Mapping{CoreError::crypto(), kNotVerified},
        Mapping{CoreError::unsupported_vault_format(),
                {"unsupported_vault_format", "The vault format is not supported"}},
        Mapping{CoreError::invalid_input("detail: password of 2000 bytes"),
                {"invalid_input", "The request contains invalid data"}},
        Mapping{CoreError::invalid_keyfile("detail: key file of 11 MiB"),
                {"invalid_keyfile", "The keyfile is invalid"}},
        Mapping{CoreError::json(), {"invalid_vault_json", "The encrypted vault is not valid JSON"}},
        // A failed random draw is the library's fault, not the vault's.
        Mapping{CoreError::random_failure(), {"internal_failure", "The native bridge failed safely"}}),
    [](const ::testing::TestParamInfo<Mapping>& p) { return "kind" + std::to_string(p.index); });

}  // namespace
}  // namespace tolvane::platform
