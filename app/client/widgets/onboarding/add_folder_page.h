#pragma once

#include "widgets/library/music_folders_section.h"
#include "widgets/onboarding/onboarding_container.h"

/// The music-folders section's "Add folder" page: the onboarding container without the first mix or
/// a pack offer; finishing it closes the page.
[[nodiscard]] AddFolderPageFactory onboardingAddFolderPage(OnboardingContainerContext context);
