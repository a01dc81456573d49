#pragma once

#include <juce_core/juce_core.h>

namespace nativeInstaller
{
/** Repairs what interrupted runs left: a target that is missing gets its ".old-" item back, every
    other ".new-" or ".old-" sibling of a target goes, and so does every staging folder in temp that
    belongs to this user and that no live run holds locked. Only call while holding the TargetLock
    of the targets' folders, which proves that no live run owns their siblings. Failures are
    ignored: the run then installs over whatever is left. */
void recoverInterruptedRuns (const juce::Array<juce::File>& targets, const juce::File& temp,
                             const juce::String& stagingPrefix, const juce::File& ownStaging);

/** True when name is stem followed by exactly 32 lower-case hexadecimal digits, the form of the
    names a run gives its staging folder and the siblings of its targets. */
bool isRunName (const juce::String& name, const juce::String& stem);
} // namespace nativeInstaller
