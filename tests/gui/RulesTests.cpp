#include "installer/Backend.h"
#include "wizard/BrandMark.h"
#include "wizard/InstallArguments.h"
#include "wizard/Texts.h"

#include <InstallerData.h>
#include <juce_events/juce_events.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <tuple>

namespace
{
// Goes through CharPointer_UTF8 because a juce::String made straight from a const char* expects
// plain ASCII, and these texts carry accents and typographic marks.
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

TEST (Language, ChosenByPrefixOfTheLowerCasedUserLanguage)
{
    // Only the start of the name counts, and it is not trimmed: "Polish" lower-cases to "polish",
    // which starts with "po" and so reads as English, as does " pl" with its leading space. Names
    // of other languages, "C" and the empty string end up as English too.
    const std::pair<const char*, Language> cases[] = {
        { "pl", Language::polish },
        { "PL", Language::polish },
        { "pl-PL", Language::polish },
        { "pl_PL", Language::polish },
        { "pl_PL.UTF-8", Language::polish },
        { "fr", Language::french },
        { "FR", Language::french },
        { "fr-CA", Language::french },
        { "fr_FR", Language::french },
        { "en", Language::english },
        { "en-GB", Language::english },
        { "de", Language::english },
        { "es", Language::english },
        { "", Language::english },
        { "C", Language::english },
        { " pl", Language::english },
        { "Polish", Language::english },
    };

    for (const auto& [userLanguage, expected] : cases)
        EXPECT_EQ (languageFor (userLanguage), expected) << userLanguage;
}

#if JUCE_LINUX
TEST (Language, ReadFromTheMessageLocaleOnLinux)
{
    struct Environment
    {
        // A null pointer here means the variable is absent, while "" means it is present but
        // empty; the third row needs that difference, as its empty LC_ALL must give way to
        // LC_MESSAGES.
        const char *all, *messages, *lang, *expected;
    };

    // POSIX precedence: LC_ALL over LC_MESSAGES over LANG; an empty variable counts as unset.
    const Environment cases[] = {
        { nullptr, nullptr, "pl_PL.UTF-8", "pl_PL.UTF-8" },
        { "fr_FR.UTF-8", "de_DE.UTF-8", "pl_PL.UTF-8", "fr_FR.UTF-8" },
        { "", "fr_CA.UTF-8", "pl_PL.UTF-8", "fr_CA.UTF-8" },
        { nullptr, nullptr, nullptr, "" },
    };

    // setenv needs a real string, so a null value has to go to unsetenv instead. The final 1 lets
    // it replace a value that is already there, such as the one from the row before.
    const auto set = [] (const char* name, const char* value)
    {
        if (value == nullptr)
            unsetenv (name);
        else
            setenv (name, value, 1);
    };

    for (const auto& c : cases)
    {
        // The environment belongs to the whole process, so all three variables are set or cleared
        // for every row; one left over from an earlier row or from the user's session could decide
        // the result. After the last row all three are unset.
        set ("LC_ALL", c.all);
        set ("LC_MESSAGES", c.messages);
        set ("LANG", c.lang);
        EXPECT_EQ (userLanguage(), juce::String (c.expected)) << c.expected;
    }
}
#endif

// Kept by hand: AreWellFormedInEveryLanguage checks a text only if its address stands in this
// list.
const Text* const allTexts[] = {
    &texts::windowTitle, &texts::chooserTitle, &texts::licenceTitle, &texts::folderTitle,
    &texts::installingTitle, &texts::failureTitle, &texts::successTitle, &texts::updateSuccessTitle,
    &texts::licenceHint, &texts::folderHint, &texts::updateFolderHint, &texts::acceptToggle,
    &texts::folderLabel, &texts::backButton, &texts::browseButton, &texts::cancelButton,
    &texts::nextButton, &texts::installButton, &texts::closeButton, &texts::okButton,
    &texts::installingStatus, &texts::failureText, &texts::successText, &texts::updateSuccessText
};

// Written with universal character names, independently of the escapes in the product.
TEST (Texts, KeepTheirExactCharacters)
{
    const std::tuple<const Text*, Language, const char*> cases[] = {
        { &texts::windowTitle, Language::english, u8"TORVEL QUENIX LITE \u2014 Installer" },
        { &texts::windowTitle, Language::polish, u8"TORVEL QUENIX LITE \u2014 Instalator" },
        { &texts::windowTitle, Language::french, u8"TORVEL QUENIX LITE \u2014 Installateur" },
        { &texts::browseButton, Language::english, u8"Browse\u2026" },
        { &texts::browseButton, Language::polish, u8"Przegl\u0105daj\u2026" },
        { &texts::browseButton, Language::french, u8"Parcourir\u2026" },
        { &texts::installingStatus, Language::polish, u8"Instalowanie wtyczki i wymaganych dokument\u00f3w\u2026" },
        { &texts::installingStatus, Language::french, u8"Installation du plug-in et des documents requis\u2026" },
        { &texts::folderTitle, Language::french, u8"Dossier d\u2019installation" },
        { &texts::acceptToggle, Language::polish, u8"Akceptuj\u0119 warunki umowy licencyjnej" },
        { &texts::acceptToggle, Language::french, u8"J\u2019accepte les conditions du contrat de licence" },
        { &texts::failureTitle, Language::polish, u8"Instalacja nie zosta\u0142a zako\u0144czona" },
        { &texts::failureTitle, Language::french, u8"Installation non termin\u00e9e" },
        { &texts::updateSuccessTitle, Language::polish, u8"Aktualizacja zainstalowana pomy\u015blnie" },
        { &texts::updateSuccessTitle, Language::french, u8"Mise \u00e0 jour install\u00e9e avec succ\u00e8s" },
        { &texts::updateFolderHint, Language::polish, u8"Zapisz prac\u0119. Na pro\u015bb\u0119 instalatora wypnij wszystkie instancje wtyczki." },
        { &texts::failureText, Language::french, u8"Aucune installation r\u00e9ussie n\u2019a \u00e9t\u00e9 confirm\u00e9e. Fermez le DAW et relancez l\u2019installeur." },
        { &texts::updateSuccessText, Language::polish, u8"Kliknij OK, a nast\u0119pnie wepnij TORVEL QUENIX LITE ponownie i otw\u00f3rz j\u0105 od nowa. Je\u015bli host zachowa\u0142 poprzedni\u0105 wersj\u0119 w pami\u0119ci, uruchom go ponownie." },
        { &texts::updateSuccessText, Language::french, u8"Cliquez sur OK, puis r\u00e9ins\u00e9rez TORVEL QUENIX LITE et rouvrez sa fen\u00eatre. Si l\u2019h\u00f4te conserve l\u2019ancienne version en m\u00e9moire, relancez-le." },
        { &texts::okButton, Language::polish, "OK" },
    };

    for (const auto& [text, language, expected] : cases)
        EXPECT_EQ (localised (*text, language), utf8 (expected)) << expected;
}

// Catches a literal mangled on its way through an editor or compiler: ASCII stand-ins for the
// typographic characters, or bytes that are not UTF-8.
TEST (Texts, AreWellFormedInEveryLanguage)
{
    for (const auto* text : allTexts)
    {
        for (const auto* literal : { text->english, text->polish, text->french })
        {
            // The raw bytes are checked before any decoding. The 1000 is only an upper limit on
            // the bytes read; the check ends at the terminating zero.
            EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (literal, 1000)) << literal;
            const auto s = utf8 (literal);
            EXPECT_TRUE (s.isNotEmpty());
            EXPECT_FALSE (s.containsChar ('\'')) << literal;
            EXPECT_FALSE (s.contains ("...")) << literal;
            EXPECT_FALSE (s.contains (" - ")) << literal;
            // U+FFFD is what a failed decoding leaves behind. It is valid UTF-8 itself, so the
            // check of the bytes above would let it through.
            EXPECT_FALSE (s.containsChar (0xfffd)) << literal;
        }
    }
}

// A cast can give Language a value that names none of the three languages. The short texts and the
// licence must both fall back to English then.
TEST (Texts, OtherLanguageValuesReadAsEnglish)
{
    for (const auto value : { -1, 3, 7 })
    {
        const auto language = static_cast<Language> (value);
        EXPECT_EQ (localised (texts::windowTitle, language), utf8 (texts::windowTitle.english));
        EXPECT_EQ (licenceText (language), licenceText (Language::english));
    }
}

TEST (Texts, UpdateVariantsFollowTheFlagAtEachCall)
{
    struct Case
    {
        bool update;
        int status;
        const Text *title, *text, *button, *hint;
    };

    // The first two rows differ only in the flag, so a function that remembered the flag from its
    // first call would fail on the second. Title and text turn to failure for status 2 as for 3,
    // in either mode, while button and hint follow the flag alone: a failed update still shows OK.
    const Case cases[] = {
        { false, 0, &texts::successTitle, &texts::successText, &texts::closeButton, &texts::folderHint },
        { true, 0, &texts::updateSuccessTitle, &texts::updateSuccessText, &texts::okButton, &texts::updateFolderHint },
        { false, 3, &texts::failureTitle, &texts::failureText, &texts::closeButton, &texts::folderHint },
        { true, 3, &texts::failureTitle, &texts::failureText, &texts::okButton, &texts::updateFolderHint },
        { false, 2, &texts::failureTitle, &texts::failureText, &texts::closeButton, &texts::folderHint },
    };

    // Every row is tried in every language, 15 combinations in all; the message names the row but
    // not the language.
    for (const auto language : { Language::english, Language::polish, Language::french })
    {
        for (const auto& c : cases)
        {
            const auto where = "update " + juce::String ((int) c.update) + ", status " + juce::String (c.status);
            EXPECT_EQ (resultTitle (language, c.status, c.update), localised (*c.title, language)) << where;
            EXPECT_EQ (resultText (language, c.status, c.update), localised (*c.text, language)) << where;
            EXPECT_EQ (resultButton (language, c.update), localised (*c.button, language)) << where;
            EXPECT_EQ (folderHint (language, c.update), localised (*c.hint, language)) << where;
        }
    }
}

TEST (Texts, LicenceIsTheLanguagesOwnWholeFile)
{
    const std::tuple<Language, const char*, int> cases[] = {
        { Language::english, InstallerData::LICENSE_EN_txt, InstallerData::LICENSE_EN_txtSize },
        { Language::polish, InstallerData::LICENSE_PL_txt, InstallerData::LICENSE_PL_txtSize },
        { Language::french, InstallerData::LICENSE_FR_txt, InstallerData::LICENSE_FR_txtSize },
    };

    for (const auto& [language, data, size] : cases)
    {
        const auto text = licenceText (language);
        // The comparison below decodes both sides, so a text that decoding cut short, at a zero
        // byte for instance, could still match there. The byte count against the embedded size
        // shows such a loss.
        EXPECT_EQ ((int) text.getNumBytesAsUTF8(), size) << (int) language;
        EXPECT_EQ (text, juce::String::fromUTF8 (data, size)) << (int) language;
    }

    // The loop would also pass if the embedded files were copies of one another; these two lines
    // rule out that the Polish or French licence is the English one.
    EXPECT_NE (licenceText (Language::polish), licenceText (Language::english));
    EXPECT_NE (licenceText (Language::french), licenceText (Language::english));
}

//==============================================================================
/** The bounds of the pixels that carry any ink. */
juce::Rectangle<int> inkBounds (const juce::Image& image)
{
    // The limits start inside out, so the first inked pixel sets all four of them. If there is
    // none, right stays at -1, which is how an empty image is recognised at the end.
    int left = image.getWidth(), right = -1, top = image.getHeight(), bottom = -1;

    for (int y = 0; y < image.getHeight(); ++y)
    {
        for (int x = 0; x < image.getWidth(); ++x)
        {
            // Any alpha above zero counts, so the half-covered pixels of a smoothed edge belong to
            // the ink as well.
            if (image.getPixelAt (x, y).getAlpha() != 0)
            {
                left = juce::jmin (left, x);
                right = juce::jmax (right, x);
                top = juce::jmin (top, y);
                bottom = juce::jmax (bottom, y);
            }
        }
    }

    // The right and bottom of a juce::Rectangle lie just past its last pixel, hence the + 1: ink
    // in columns 3 to 5 gives left 3, right 6 and width 3.
    return right < 0 ? juce::Rectangle<int>() : juce::Rectangle<int>::leftTopRightBottom (left, top, right + 1, bottom + 1);
}

/** Drawing needs JUCE's shared font and image state, which its shutdown releases. */
class BrandMark : public testing::Test
{
    // Lives as long as the fixture, so the images local to a test body are gone before JUCE shuts
    // down. The member has the namespace's name, but a name before :: is looked up only among
    // namespaces and types, so juce::Image still works in the tests.
    juce::ScopedJuceInitialiser_GUI juce;
};

juce::Image drawMark (int width, int height, juce::Rectangle<int> area)
{
    // The last argument clears the image to transparent, so whatever has alpha afterwards was
    // drawn by the logo.
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    drawSenvarLogo (g, area);
    return image;
}

// The artwork frame, not the outline's own bounds, is fitted: the outline's margins inside the
// 2048 x 426 frame scale with it.
TEST_F (BrandMark, KeepsItsProportionsCentredInAnyArea)
{
    // The first area is too wide, so its height decides: the scale is 60 / 426, about 0.141, and
    // the frame is about 288 wide and starts near x = 256. The second is too tall: 300 / 2048
    // gives a frame about 62 high, starting near y = 169. The third is limited by its width and
    // has an offset, and the last is the frame at its full size. All of them fit into the 2100 x
    // 500 image.
    const juce::Rectangle<int> areas[] = { { 0, 0, 800, 60 }, { 0, 0, 300, 400 }, { 37, 35, 140, 30 }, { 10, 20, 2048, 426 } };

    for (const auto& area : areas)
    {
        const auto image = drawMark (2100, 500, area);
        const auto s = juce::jmin ((float) area.getWidth() / 2048.0f, (float) area.getHeight() / 426.0f);
        const auto frameX = (float) area.getX() + ((float) area.getWidth() - 2048.0f * s) * 0.5f;
        const auto frameY = (float) area.getY() + ((float) area.getHeight() - 426.0f * s) * 0.5f;
        // The outline's edges in frame units. Its margins are uneven, 14.41 on the left against
        // 2048 - 2030.60 = 17.40 on the right, so centring the outline instead of the frame would
        // shift the mark.
        const auto expected = juce::Rectangle<float>::leftTopRightBottom (frameX + 14.41f * s, frameY + 9.44f * s,
                                                                          frameX + 2030.60f * s, frameY + 419.48f * s);
        const auto ink = inkBounds (image).toFloat();
        const auto where = area.toString();

        // inkBounds gives whole pixels, so an edge is widened to the pixel it falls in. In the
        // last area the left edge, 10 + 14.41 = 24.41, is found at 24, which is why up to one
        // pixel of difference is allowed.
        EXPECT_NEAR (ink.getX(), expected.getX(), 1.0f) << where;
        EXPECT_NEAR (ink.getRight(), expected.getRight(), 1.0f) << where;
        EXPECT_NEAR (ink.getY(), expected.getY(), 1.0f) << where;
        EXPECT_NEAR (ink.getBottom(), expected.getBottom(), 1.0f) << where;
    }
}

TEST_F (BrandMark, HolesShowWhatLiesBelow)
{
    // At scale 0.5 each artwork point (x, y) lands on pixel (x / 2, y / 2).
    const auto image = drawMark (1024, 213, { 0, 0, 1024, 213 });
    // The cast drops the fraction: point (1307, 213) becomes 653.5, 106.5 and is read at pixel
    // (653, 106). The points must therefore lie well inside their shape or hole, where smoothing
    // does not change the colour.
    const auto at = [&image] (float x, float y)
    { return image.getPixelAt ((int) (x * 0.5f), (int) (y * 0.5f)); };

    // Alpha 0 on a transparent image shows that the hole was left unpainted; a hole covered with a
    // background colour would be opaque here.
    EXPECT_EQ (at (1307.0f, 213.0f).getAlpha(), 0) << "hole 7";
    EXPECT_EQ (at (1737.0f, 218.0f).getAlpha(), 0) << "hole 8";
    EXPECT_EQ (at (1140.0f, 213.0f).getARGB(), 0xff00bedcu) << "ring 1, left of its hole";
    EXPECT_EQ (at (1470.0f, 213.0f).getARGB(), 0xff00bedcu) << "ring 1, right of its hole";
    EXPECT_EQ (at (1575.0f, 218.0f).getARGB(), 0xff00bedcu) << "ring 2, left of its hole";
    EXPECT_EQ (at (1995.0f, 213.0f).getARGB(), 0xff00bedcu) << "shape 6";
}

// The logo call does not restore the colour that was set before it, so a caller has to set its own
// again before drawing on.
TEST_F (BrandMark, LeavesItsColourInTheContext)
{
    juce::Image image (juce::Image::ARGB, 20, 10, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::red);
    drawSenvarLogo (g, { 0, 0, 10, 10 });
    // Columns 15 to 19 lie outside the 10 x 10 area given to the logo, so the pixel read below
    // comes from this fill and shows which colour the context held, the logo's or the red set
    // earlier.
    g.fillRect (15, 0, 5, 10);

    EXPECT_EQ (image.getPixelAt (17, 5).getARGB(), 0xff00bedcu);
}

//==============================================================================
// backend splits its string into tokens and takes the folder out of its quotes: a piece missing,
// doubled or out of order would install elsewhere or be refused.
TEST (InstallArguments, QuoteTheFolderAndLeadWithUpdateInUpdateMode)
{
    const std::tuple<bool, const char*, const char*> cases[] = {
        { false, "/Users/someone/Library/Audio/Plug-Ins/VST3", "/S /ACCEPTLICENSE /VST3DIR=\"/Users/someone/Library/Audio/Plug-Ins/VST3\"" },
        { true, "/Users/someone/Library/Audio/Plug-Ins/VST3", "/UPDATE /S /ACCEPTLICENSE /VST3DIR=\"/Users/someone/Library/Audio/Plug-Ins/VST3\"" },
        { false, "/Volumes/Audio Plug-Ins/VST3", "/S /ACCEPTLICENSE /VST3DIR=\"/Volumes/Audio Plug-Ins/VST3\"" },
        { true, "~/VST3", "/UPDATE /S /ACCEPTLICENSE /VST3DIR=\"~/VST3\"" },
    };

    for (const auto& [update, folder, expected] : cases)
    {
        const auto arguments = installArguments (folder, update);
        EXPECT_EQ (arguments, juce::String (expected));
        // What backend will read back out of it.
        EXPECT_EQ (nativeInstaller::vst3FolderFromArguments (arguments), juce::String (folder));
    }

    // The log file follows, quoted; one with a quote in it cannot be passed whole and is left out.
    EXPECT_EQ (installArguments ("/a b", false, "/var/tmp/my log.txt"), juce::String ("/S /ACCEPTLICENSE /VST3DIR=\"/a b\" /LOG=\"/var/tmp/my log.txt\""));
    EXPECT_EQ (installArguments ("/a b", true, "/var/tmp/\"q\".txt"), juce::String ("/UPDATE /S /ACCEPTLICENSE /VST3DIR=\"/a b\""));
    EXPECT_EQ (nativeInstaller::vst3FolderFromArguments (installArguments ("/a b", false, "/var/tmp/my log.txt")), juce::String ("/a b"));

    // The wait's bound follows as given, for backend to check; one that cannot travel whole goes
    // empty, which backend refuses as it refuses the bound itself.
    const std::tuple<const char*, std::optional<juce::String>, const char*> waits[] = {
        { "/l", std::nullopt, "/S /ACCEPTLICENSE /VST3DIR=\"/a\" /LOG=\"/l\"" },
        { "/l", juce::String ("120"), "/S /ACCEPTLICENSE /VST3DIR=\"/a\" /LOG=\"/l\" /WAIT=\"120\"" },
        { "", juce::String ("0"), "/S /ACCEPTLICENSE /VST3DIR=\"/a\" /WAIT=\"0\"" },
        { "", juce::String ("1 2"), "/S /ACCEPTLICENSE /VST3DIR=\"/a\" /WAIT=\"1 2\"" },
        { "", juce::String ("1\"2"), "/S /ACCEPTLICENSE /VST3DIR=\"/a\" /WAIT=\"\"" },
    };

    for (const auto& [log, wait, expected] : waits)
        EXPECT_EQ (installArguments ("/a", false, log, wait), juce::String (expected));
}
} // namespace
