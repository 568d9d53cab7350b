// The "Onboarding" storyboard: the assistant's window and its scenes, each built
// from its Designer form. The program registers it once at start-up, on the main
// thread, before the assistant is made.
#pragma once

namespace lmt {

void registerOnboardingStoryboard();

} // namespace lmt
