#pragma once

#include <juce_core/juce_core.h>
#include <optional>

/** The argument string with which the wizard asks backend to install into folder: silent,
    terms accepted, the folder quoted, "/UPDATE " first when update is set, the log file
    quoted after "/LOG=" when there is one, and the wait's bound quoted after "/WAIT=" when one
    was given, for backend to check. The folder must hold no double quote; a log file with one
    cannot be passed and is left out. */
juce::String installArguments (const juce::String& folder, bool update, const juce::String& logFile = {},
                               const std::optional<juce::String>& waitSeconds = std::nullopt);
