/*
 * Builds each page as an unparented container with only `onDone` set, so the caller must take
 * ownership.
 */
#include "widgets/onboarding/add_folder_page.h"

AddFolderPageFactory onboardingAddFolderPage(OnboardingContainerContext context)
{
    return [context](std::function<void()> finish) -> QWidget * {
        OnboardingContainerInputs inputs;
        inputs.onDone = std::move(finish);
        return new OnboardingContainer(std::move(inputs), context);
    };
}
