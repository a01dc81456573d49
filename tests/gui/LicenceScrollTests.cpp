#include "GuiTest.h"
#include "PanelProbe.h"

#include <functional>

namespace
{
using LicenceScrollTest = GuiTest;

juce::Viewport& viewOf (juce::TextEditor& editor)
{
    for (auto* child : editor.getChildren())
        if (auto* view = dynamic_cast<juce::Viewport*> (child))
            return *view;

    throw std::runtime_error ("the editor has no viewport");
}

void wheel (juce::TextEditor& editor, float deltaY)
{
    const juce::Point<float> at (100.0f, 100.0f);
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent event (juce::Desktop::getInstance().getMainMouseSource(), at, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                  &editor, &editor, now, at, now, 0, false);
    // One notch of an X11 wheel, as JUCE's Linux backend reports it.
    editor.mouseWheelMove (event, { 0.0f, deltaY, false, false, false });
}

void key (juce::TextEditor& editor, int code, juce::ModifierKeys modifiers = {})
{
    editor.keyPressed (juce::KeyPress (code, modifiers, 0));
}

/** The runs of pixel rows in the view that hold text, as [first, last] row pairs. */
juce::Array<juce::Range<int>> inkRows (juce::TextEditor& editor)
{
    auto& view = viewOf (editor);
    const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    const auto background = editor.findColour (juce::TextEditor::backgroundColourId);
    juce::Array<juce::Range<int>> runs;

    for (int y = view.getY(); y < view.getBottom(); ++y)
    {
        bool ink = false;

        for (int x = view.getX(); x < view.getX() + view.getViewWidth() && ! ink; ++x)
            ink = std::abs (image.getPixelAt (x, y).getBrightness() - background.getBrightness()) > 0.15f;

        if (ink && ! runs.isEmpty() && runs.getReference (runs.size() - 1).getEnd() == y)
            runs.getReference (runs.size() - 1).setEnd (y + 1);
        else if (ink)
            runs.add ({ y, y + 1 });
    }

    return runs;
}

/** Where a step must leave the view, from where it was. */
enum class Move
{
    down,
    up,
    toTheEnd,
    toTheStart
};

// Each way of scrolling, in each language, from where the one before left the view: the view
// moves as asked, by whole lines, and then shows only whole lines, the top indent blank as at
// the start.
TEST_F (LicenceScrollTest, EveryInputRestsOnWholeLines)
{
    using Step = std::function<void (juce::TextEditor&)>;
    const auto scrollBarTo = [] (double proportion)
    {
        return [proportion] (juce::TextEditor& editor)
        {
            // What a drag of the thumb does as the mouse moves.
            auto& bar = viewOf (editor).getVerticalScrollBar();
            bar.setCurrentRangeStart (proportion * (bar.getMaximumRangeLimit() - bar.getCurrentRangeSize()), juce::sendNotificationSync);
        };
    };
    const auto keys = [] (int code, int times, juce::ModifierKeys modifiers = {})
    {
        return [=] (juce::TextEditor& editor)
        {
            for (int i = 0; i < times; ++i)
                key (editor, code, modifiers);
        };
    };
    const auto notch = 50.0f / 256.0f;
    const struct
    {
        const char* name;
        Step step;
        Move move;
    } steps[] = {
        { "wheel down", [=] (auto& e) { wheel (e, -notch); }, Move::down },
        { "wheel down again", [=] (auto& e) { wheel (e, -notch); }, Move::down },
        { "a small smooth wheel step", [] (auto& e) { wheel (e, -0.01f); }, Move::down },
        { "page down", keys (juce::KeyPress::pageDownKey, 1), Move::down },
        { "arrow down", keys (juce::KeyPress::downKey, 1), Move::down },
        { "wheel up", [=] (auto& e) { wheel (e, notch); }, Move::up },
        { "page up", keys (juce::KeyPress::pageUpKey, 1), Move::up },
        { "scroll bar to 37 %", scrollBarTo (0.37), Move::down },
        { "scroll bar to 61 %", scrollBarTo (0.61), Move::down },
        { "scroll bar to 52 %", scrollBarTo (0.52), Move::up },
        { "end", keys (juce::KeyPress::endKey, 1), Move::toTheEnd },
        { "arrows up", keys (juce::KeyPress::upKey, 3), Move::up },
        { "ctrl+end", keys (juce::KeyPress::endKey, 1, juce::ModifierKeys::commandModifier), Move::toTheEnd },
        { "home", keys (juce::KeyPress::homeKey, 1), Move::toTheStart },
        { "scroll bar to the end", scrollBarTo (1.0), Move::toTheEnd },
        { "wheel down at the end", [=] (auto& e) { wheel (e, -notch); }, Move::toTheEnd },
        { "page downs past the end", keys (juce::KeyPress::pageDownKey, 9), Move::toTheEnd },
        { "ctrl+home", keys (juce::KeyPress::homeKey, 1, juce::ModifierKeys::commandModifier), Move::toTheStart },
    };

    for (const auto language : { Language::english, Language::polish, Language::french })
    {
        Panel panel (language, false);
        PanelProbe p (panel);
        auto& editor = p.licenceView;
        auto& view = viewOf (editor);
        const auto top = view.getY() + editor.getTopIndent();
        const auto text = editor.getText().trimEnd();
        const auto pitch = editor.getFont().getHeight() * editor.getLineSpacing();
        const auto start = inkRows (editor);
        ASSERT_FALSE (start.isEmpty());
        ASSERT_GE (start.getFirst().getStart(), top - 1);

        for (const auto& [name, step, move] : steps)
        {
            SCOPED_TRACE (juce::String (name) + ", language " + juce::String ((int) language));
            const auto before = view.getViewPositionY();
            step (editor);
            pump (20);
            const auto y = view.getViewPositionY();

            if (move == Move::down)
                EXPECT_GT (y, before);
            else if (move == Move::up)
                EXPECT_LT (y, before);
            else if (move == Move::toTheStart)
                EXPECT_EQ (y, 0);
            else
                // The last line in view; the ink checks below find it uncut.
                EXPECT_TRUE (view.getBounds().contains (editor.getTextBounds ({ text.length() - 1, text.length() }).getBounds().getCentre()));

            // Whole lines down from the start, so that each line sits where a line sat at the
            // start; at the end, perhaps as far as the view goes.
            const auto lines = (float) y / pitch;
            const auto farthest = view.getViewedComponent()->getHeight() - view.getViewHeight();
            EXPECT_TRUE (std::abs (lines - std::round (lines)) * pitch < 1.0f || (move == Move::toTheEnd && y == farthest)) << y;

            const auto runs = inkRows (editor);
            ASSERT_FALSE (runs.isEmpty());
            EXPECT_GE (runs.getFirst().getStart(), top - 1);
            EXPECT_LT (runs.getLast().getEnd(), view.getBottom());
        }
    }
}

// Page Down and Page Up keep a line of the page before in view, so the reader does not lose the
// place: the last line shown is still shown after Page Down, the first after Page Up.
TEST_F (LicenceScrollTest, PageKeysKeepALineOfThePageBefore)
{
    for (const auto language : { Language::english, Language::polish, Language::french })
    {
        SCOPED_TRACE ((int) language);
        Panel panel (language, false);
        PanelProbe p (panel);
        auto& editor = p.licenceView;
        auto& view = viewOf (editor);

        // The text index under the middle of the first or last line shown.
        const auto lineShown = [&] (bool last)
        {
            const auto runs = inkRows (editor);
            const auto run = last ? runs.getLast() : runs.getFirst();
            return editor.getTextIndexAt (view.getX() + 30, (run.getStart() + run.getEnd()) / 2);
        };
        const auto shows = [&] (int index)
        {
            const auto centre = editor.getTextBounds ({ index, index + 1 }).getBounds().getCentre();
            return view.getBounds().contains (centre);
        };

        const auto lastBefore = lineShown (true);
        key (editor, juce::KeyPress::pageDownKey);
        pump (20);
        EXPECT_GT (view.getViewPositionY(), 0);
        EXPECT_TRUE (shows (lastBefore));

        key (editor, juce::KeyPress::pageDownKey);
        pump (20);
        const auto firstBefore = lineShown (false);
        key (editor, juce::KeyPress::pageUpKey);
        pump (20);
        EXPECT_GT (view.getViewPositionY(), 0);
        EXPECT_TRUE (shows (firstBefore));
    }
}
} // namespace
