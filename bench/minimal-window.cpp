// The reference for the start-up benchmark: the least a JUCE program does to put a window of the
// wizard's size on screen, built from the same JUCE library as the installer.
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
class MinimalWindow : public juce::DocumentWindow
{
public:
    MinimalWindow()
        : DocumentWindow ("Minimal window", juce::Colour (0xff191c1e), DocumentWindow::allButtons)
    {
        setUsingNativeTitleBar (true);
        centreWithSize (750, 488);
        setVisible (true);
    }

    void closeButtonPressed() override
    {
        juce::JUCEApplicationBase::quit();
    }
};

class MinimalApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Minimal window"; }
    const juce::String getApplicationVersion() override { return "1"; }
    void initialise (const juce::String&) override { window = std::make_unique<MinimalWindow>(); }
    void shutdown() override { window.reset(); }

private:
    std::unique_ptr<MinimalWindow> window;
};
} // namespace

START_JUCE_APPLICATION (MinimalApplication)
