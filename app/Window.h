#pragma once

#include "wizard/Texts.h"

#include <juce_gui_basics/juce_gui_basics.h>

class Panel;

/** The 64 x 64 window icon: the brand mark on transparent pixels. */
juce::Image windowIcon();

/** The wizard's main window: native title bar in the language, the brand-mark icon and the scaled
    panel as its fixed-size content. Constructing it shows it, centred. */
class Window : public juce::DocumentWindow
{
public:
    /** update: the wizard updates an installed copy ("/UPDATE"). */
    Window (Language language, bool update);
    ~Window() override;

    /** Quits unless an install runs; the window itself is destroyed by Application::shutdown. */
    void closeButtonPressed() override;
    void focusGained (FocusChangeType cause) override;

    /** The host's panel, borrowed. */
    Panel* panel = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Window)
};
