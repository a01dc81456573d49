#include "Window.h"
#include "ScaledPanel.h"
#include "wizard/BrandMark.h"

juce::Image windowIcon()
{
    juce::Image icon (juce::Image::ARGB, 64, 64, true);

    {
        // The context must be gone before the image is used: only then is the drawing complete.
        juce::Graphics g (icon);
        drawSenvarLogo (g, { 2, 25, 60, 13 });
    }

    return icon;
}

Window::Window (Language language, bool update)
    : DocumentWindow (localised (texts::windowTitle, language), juce::Colour (0xff191c1e), DocumentWindow::allButtons, false)
{
    setUsingNativeTitleBar (true);
    const auto icon = windowIcon();
    setIcon (icon);

    auto host = std::make_unique<ScaledPanel> (language, update);
    panel = host->panel.get();
    setContentOwned (host.release(), true);

    setResizable (false, false);

    // On the desktop from the start, JUCE would rebuild the native window for the title bar and
    // again for setResizable, and on Linux each rebuild maps it: it would flash up at 128 x 128 in
    // the corner before it is sized and centred. So it joins the desktop once it is complete.
    addToDesktop();

    // DocumentWindow keeps the icon for its own title bar; a native one gets it only through the peer.
    if (auto* peer = getPeer())
        peer->setIcon (icon);

    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

Window::~Window()
{
    // The panel resets the default look-and-feel as it goes, which reaches every window on the
    // desktop: let it go while this window is still whole, not from the base destructors.
    panel = nullptr;
    clearContentComponent();
}

void Window::closeButtonPressed()
{
    // While an install runs, only a wait for another installation can be ended.
    if (panel != nullptr && panel->isBusy())
    {
        panel->requestCancel();
        return;
    }

    juce::JUCEApplicationBase::quit();
}

void Window::focusGained (FocusChangeType)
{
    // The window itself takes the focus when it becomes active: hand it to the page.
    if (panel != nullptr)
        panel->focusFirstControl();
}
