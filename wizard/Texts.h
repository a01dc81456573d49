#pragma once

#include "installer/Outcome.h"

#include <juce_core/juce_core.h>
#include <memory>

/** The user-interface language. A value outside the three reads as English everywhere. */
enum class Language : int
{
    english = 0,
    polish = 1,
    french = 2
};

/** The language for a user-language string: "pl..." Polish, "fr..." French, any case; else English. */
Language languageFor (const juce::String& userLanguage);

/** The user's language as the system reports it: an ISO code on macOS ("pl"), the message
    locale's name on Linux ("pl_PL.UTF-8"). */
juce::String userLanguage();

/** One user-facing text: a UTF-8 literal per language. */
struct Text
{
    const char* english;
    const char* polish;
    const char* french;
};

/** The text's literal for the language, decoded afresh on every call. */
juce::String localised (const Text& text, Language language);

/** The licence agreement shown for the language. */
juce::String licenceText (Language language);

// The texts with a variant for an update ("/UPDATE") of an installed copy.
juce::String folderHint (Language language, bool update);
juce::String resultTitle (Language language, int status, bool update);
juce::String resultText (Language language, int status, bool update);
juce::String resultButton (Language language, bool update);

/** The failure page's second line: what stopped the install, or empty when the cause names nothing
    the user can act on. */
juce::String failureCauseText (Language language, nativeInstaller::FailureCause cause);

/** The texts that JUCE shows itself (the macOS application menu's standard items, the words of
    its own folder dialog) in the language, for its TRANS; null for English, which needs no mapping. */
std::unique_ptr<juce::LocalisedStrings> frameworkStrings (Language language);

namespace texts
{
extern const Text windowTitle;
extern const Text chooserTitle;
extern const Text licenceTitle;
extern const Text folderTitle;
extern const Text installingTitle;
extern const Text failureTitle;
extern const Text successTitle;
extern const Text updateSuccessTitle;
extern const Text licenceHint;
extern const Text folderHint;
extern const Text updateFolderHint;
extern const Text acceptToggle;
extern const Text folderLabel;
extern const Text backButton;
extern const Text browseButton;
extern const Text cancelButton;
extern const Text nextButton;
extern const Text installButton;
extern const Text closeButton;
extern const Text okButton;
extern const Text installingStatus;
extern const Text failureText;
extern const Text successText;
extern const Text updateSuccessText;
extern const Text waitingStatus;
extern const Text unwritableFolderCause;
extern const Text noSpaceCause;
extern const Text anotherInstallationCause;
extern const Text cannotReplaceCause;
extern const Text damagedInstallerCause;
extern const Text optionCaseCause;
extern const Text menuHide;
extern const Text menuHideOthers;
extern const Text menuShowAll;
extern const Text menuQuit;
extern const Text menuServices;
extern const Text dialogFile;
extern const Text dialogOpen;
extern const Text dialogParent;
extern const Text dialogHome;
extern const Text dialogDesktop;
extern const Text dialogDocuments;
extern const Text dialogMusic;
extern const Text dialogPictures;
} // namespace texts
