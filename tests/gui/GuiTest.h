#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

/** A test with JUCE's GUI set up for it alone and torn down after it. */
class GuiTest : public testing::Test
{
protected:
    /** Delivers the queued messages and window-system events, and those they cause, for about ms
        milliseconds, or until a quit is requested. */
    static void pump (int ms = 50)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
    }

    static bool quitRequested()
    {
        return juce::MessageManager::getInstance()->hasStopMessageBeenSent();
    }

    juce::ScopedJuceInitialiser_GUI gui;
};
