#pragma once

#include <juce_core/juce_core.h>

/** Set once by Application::initialise from the "/UPDATE" option, before any window or worker
    exists; afterwards only read. */
extern bool updateRequested;

/** What the command line asks for. Option tests compare whole tokens and ignore case. */
struct CommandLine
{
    bool update = false;
    bool silent = false;
    bool acceptLicence = false;
    bool snapshots = false;
    juce::String snapshotFolder;
};

CommandLine readCommandLine (const juce::String& commandLine);
