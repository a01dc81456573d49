#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class Window : public juce::DocumentWindow
{
public:
    using DocumentWindow::DocumentWindow;
};
