/*
 * Opens real top-level windows, and in one test the whole Application, to check size, style,
 * placement, icon and the refusal to quit during an install. A quit attempt works by writing the
 * panel's busy flag through PanelProbe, asking to close, pumping messages so that posted work is
 * handled, then reading quitRequested(). No installer runs here; the flag alone stands for one.
 */
#include "GuiTest.h"
#include "PanelProbe.h"
#include "app/Application.h"
#include "app/ScaledPanel.h"
#include "app/Window.h"

namespace
{
using WindowTest = GuiTest;

TEST_F (WindowTest, HostsThePanelAtThreeQuarterSize)
{
    Window w (Language::polish, false);
    pump();

    ASSERT_NE (w.panel, nullptr);
    auto* host = dynamic_cast<ScaledPanel*> (w.getContentComponent());
    // Fatal, because the following lines dereference host.
    ASSERT_NE (host, nullptr);
    EXPECT_EQ (w.panel->getParentComponent(), host);
    EXPECT_EQ (host->panel.get(), w.panel);
    // Three quarters of the panel's 1000 x 650 is 750 x 487.5, so the height is rounded up to 488
    // and the last half row is not cut off.
    EXPECT_EQ (host->getBounds(), juce::Rectangle<int> (0, 0, 750, 488));
    EXPECT_EQ (w.panel->getBounds(), juce::Rectangle<int> (0, 0, 1000, 650));
    EXPECT_EQ (w.getWidth(), 750);
    EXPECT_EQ (w.getHeight(), 488);

    // Mouse input reaches the controls through the scale.
    EXPECT_EQ (host->getComponentAt (618, 450), &PanelProbe (*w.panel).primaryButton);
    // In the panel's own coordinates this point is about (67, 520), since 50 / 0.75 = 66.7 and 390
    // / 0.75 = 520.
    EXPECT_EQ (host->getComponentAt (50, 390), &PanelProbe (*w.panel).acceptToggle);

    EXPECT_EQ (w.getName(), localised (texts::windowTitle, Language::polish));
    EXPECT_TRUE (w.isUsingNativeTitleBar());
    EXPECT_TRUE (w.isOnDesktop());
    EXPECT_TRUE (w.isVisible());
}

TEST_F (WindowTest, CannotBeResizedAndOpensCentred)
{
    Window w (Language::english, false);
    pump();

    EXPECT_FALSE (w.isResizable());
    ASSERT_NE (w.getPeer(), nullptr);
    EXPECT_EQ (w.getPeer()->getStyleFlags() & juce::ComponentPeer::windowIsResizable, 0);
    EXPECT_NE (w.getPeer()->getStyleFlags() & juce::ComponentPeer::windowHasCloseButton, 0);

    const auto display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    // Halving an odd width or height drops half a pixel, so the centres may differ by one.
    EXPECT_LE (std::abs (w.getScreenBounds().getCentreX() - display.getCentreX()), 1);
    EXPECT_LE (std::abs (w.getScreenBounds().getCentreY() - display.getCentreY()), 1);
}

TEST_F (WindowTest, CloseIsRefusedWhileAnInstallRuns)
{
    Window w (Language::english, false);
    PanelProbe (*w.panel).busy = true;
    w.closeButtonPressed();
    pump();
    EXPECT_FALSE (quitRequested());
    EXPECT_TRUE (w.isOnDesktop());

    PanelProbe (*w.panel).busy = false;
    w.closeButtonPressed();
    pump();
    EXPECT_TRUE (quitRequested());
}

TEST_F (WindowTest, SystemQuitIsRefusedWhileAnInstallRuns)
{
    Application app;
    app.initialise ({});
    pump();

    // Application is not asked for its window, so it is looked up among the desktop's top-level
    // windows.
    Window* w = nullptr;

    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* found = dynamic_cast<Window*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            w = found;

    ASSERT_NE (w, nullptr);
    PanelProbe (*w->panel).busy = true;
    app.systemRequestedQuit();
    pump();
    EXPECT_FALSE (quitRequested());

    PanelProbe (*w->panel).busy = false;
    app.systemRequestedQuit();
    pump();
    EXPECT_TRUE (quitRequested());

    // Must come before the count below, which shows that shutdown leaves no window behind.
    app.shutdown();
    EXPECT_EQ (juce::TopLevelWindow::getNumTopLevelWindows(), 0);
}

TEST_F (WindowTest, IconIsTheBrandMarkOnTransparentPixels)
{
    const auto icon = windowIcon();
    ASSERT_EQ (icon.getFormat(), juce::Image::ARGB);
    ASSERT_EQ (icon.getBounds(), juce::Rectangle<int> (0, 0, 64, 64));

    // Covers x 2 to 61 and y 25 to 37, as the right and bottom edges are exclusive.
    const juce::Rectangle<int> markArea (2, 25, 60, 13);
    int inked = 0;

    for (int y = 0; y < 64; ++y)
    {
        for (int x = 0; x < 64; ++x)
        {
            const auto pixel = icon.getPixelAt (x, y);

            if (pixel.getAlpha() == 0)
                continue;

            ++inked;
            EXPECT_TRUE (markArea.contains (x, y)) << x << ", " << y;

            // Partly transparent edge pixels are checked for position only, since blending can
            // shift their colour.
            if (pixel.getAlpha() == 255)
            {
                EXPECT_EQ (pixel.getARGB(), 0xff00bedcu) << x << ", " << y;
            }
        }
    }

    // Guards against an empty icon, which would pass the loop without one check.
    EXPECT_GT (inked, 200);
}
} // namespace
