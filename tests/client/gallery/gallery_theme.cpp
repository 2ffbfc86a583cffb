#include "gallery_support.h"

#include <memory>

namespace {

/// Every screen of the gallery draws through the app's own theme.
class AppThemeEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { m_theme = std::make_unique<AppThemeScope>(); }
    void TearDown() override { m_theme.reset(); }

private:
    std::unique_ptr<AppThemeScope> m_theme;
};

[[maybe_unused]] const auto *const kTheme = ::testing::AddGlobalTestEnvironment(new AppThemeEnvironment);

} // namespace
