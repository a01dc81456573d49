#include <juce_gui_basics/juce_gui_basics.h>
#include <cstdlib>
#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    // Marks the process as a standalone application, so that JUCE sets X up exactly as for the
    // installer: with its own X error handler. Xlib's default one ends the process on the first
    // error, and a bare X server lacks atoms that a window manager creates (WM_PROTOCOLS).
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
    { return nullptr; };

#if JUCE_LINUX
    // As the installer does: JUCE's gsettings child would leave a settings cache in the home folder.
    setenv ("GSETTINGS_BACKEND", "memory", 0);
#endif

    testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
