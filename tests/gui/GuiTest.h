#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

namespace juce
{
// JUCE's own one-step message dispatch: with modal loops off there is no public way to run the
// loop for a while and come back.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

/** A test with JUCE's GUI set up for it alone and torn down after it. */
class GuiTest : public testing::Test
{
protected:
    /** Delivers the queued messages and X events, and those they cause, for about ms milliseconds. */
    static void pump (int ms = 50)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;

        do
        {
            while (juce::dispatchNextMessageOnSystemQueue (true))
            {
            }

            juce::Thread::sleep (2);
        } while (juce::Time::getMillisecondCounter() < end);
    }

    static bool quitRequested()
    {
        return juce::MessageManager::getInstance()->hasStopMessageBeenSent();
    }

    juce::ScopedJuceInitialiser_GUI gui;
};
