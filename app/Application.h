/*
 * Runs the program from start to shutdown: initialise either performs a silent install and quits,
 * or opens the wizard's window, whose panel then decides whether a system quit request is granted
 * or refused.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class Window;

class Application : public juce::JUCEApplication
{
public:
    Application();
    ~Application() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;

private:
    void runSnapshots (const juce::String& path);

    std::unique_ptr<Window> window;
    std::unique_ptr<juce::Timer> stopSignalWatch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Application)
};
