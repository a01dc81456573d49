#include "Texts.h"

#include <InstallerData/LICENSE_EN_txt.h>
#include <InstallerData/LICENSE_FR_txt.h>
#include <InstallerData/LICENSE_PL_txt.h>
#include <cstdlib>

// Only the first two letters count, so "pl", "PL" and "pl_PL.UTF-8" all give Polish. A language's
// English name does not work: "Polish" starts with "po" and ends up as English. An empty string,
// "C" and "de_DE" also fall through to English, so there is no failure result.
Language languageFor (const juce::String& userLanguage)
{
    const auto lower = userLanguage.toLowerCase();

    if (lower.startsWith ("pl"))
        return Language::polish;

    if (lower.startsWith ("fr"))
        return Language::french;

    return Language::english;
}

// On Linux the first variable that is set and not empty wins, whatever it holds. With LC_ALL
// empty, LC_MESSAGES unset and LANG "fr_FR.UTF-8" the wizard's language is French, but LC_ALL "C"
// hides a Polish LANG and leads to English. Region and encoding stay in the result, because
// languageFor() looks only at its start.
juce::String userLanguage()
{
#if JUCE_LINUX
    // JUCE answers here with the locale's language name ("Polish", "American English"), where macOS
    // gives the ISO code that the prefix rule expects. The locale name that sets the message
    // language (LC_ALL, then LC_MESSAGES, then LANG) starts with that code: "pl_PL.UTF-8".
    for (const auto* name : { "LC_ALL", "LC_MESSAGES", "LANG" })
        if (const auto* value = std::getenv (name); value != nullptr && *value != 0)
            return juce::String::fromUTF8 (value);

    // None of the three variables has a value: the empty string matches no prefix in languageFor()
    // and so selects English.
    return {};
#else
    return juce::SystemStats::getUserLanguage();
#endif
}

// Copies one member of the entry into a new string. A language other than Polish or French gets
// the English text, the same fallback as in languageFor().
juce::String localised (const Text& text, Language language)
{
    const auto* literal = language == Language::polish   ? text.polish
                          : language == Language::french ? text.french
                                                         : text.english;
    // The literals hold bytes above 127, which String's plain const char* constructor does not
    // decode as UTF-8. With the wrapper, \xc5\x82 becomes one character and not two.
    return juce::String (juce::CharPointer_UTF8 (literal));
}

// The sizes count bytes, not characters, and the two differ as soon as a text has accented
// letters. Each pointer must stay paired with the size of the same language: a mixed pair could
// cut the text short or read past its end.
juce::String licenceText (Language language)
{
    if (language == Language::polish)
        return juce::String::fromUTF8 (InstallerData::LICENSE_PL_txt, InstallerData::LICENSE_PL_txtSize);

    if (language == Language::french)
        return juce::String::fromUTF8 (InstallerData::LICENSE_FR_txt, InstallerData::LICENSE_FR_txtSize);

    return juce::String::fromUTF8 (InstallerData::LICENSE_EN_txt, InstallerData::LICENSE_EN_txtSize);
}

// The texts:: prefix is needed: inside this function plain folderHint names the function itself,
// not the table entry.
juce::String folderHint (Language language, bool update)
{
    return localised (update ? texts::updateFolderHint : texts::folderHint, language);
}

// The status is tested before the update flag, so a failed update carries the same title as a
// failed first install. Only 0 is success; a negative code is a failure like a positive one.
juce::String resultTitle (Language language, int status, bool update)
{
    if (status != 0)
        return localised (texts::failureTitle, language);

    return localised (update ? texts::updateSuccessTitle : texts::successTitle, language);
}

// Makes the same choices in the same order as resultTitle(), so for equal arguments title and text
// agree. A change to what counts as success has to be made in both. The reason for a failure is
// not part of this text; failureCauseText() gives it separately.
juce::String resultText (Language language, int status, bool update)
{
    if (status != 0)
        return localised (texts::failureText, language);

    return localised (update ? texts::updateSuccessText : texts::successText, language);
}

// Takes no status, so a failed update gets "OK" as well. The update's success text tells the user
// to click OK, so that mode needs this very label.
juce::String resultButton (Language language, bool update)
{
    return localised (update ? texts::okButton : texts::closeButton, language);
}

juce::String failureCauseText (Language language, nativeInstaller::FailureCause cause)
{
    using nativeInstaller::FailureCause;

    switch (cause)
    {
        case FailureCause::unwritableFolder:
            return localised (texts::unwritableFolderCause, language);
        case FailureCause::noSpace:
            return localised (texts::noSpaceCause, language);
        case FailureCause::anotherInstallation:
            return localised (texts::anotherInstallationCause, language);
        case FailureCause::cannotReplace:
            return localised (texts::cannotReplaceCause, language);
        case FailureCause::damagedInstaller:
            return localised (texts::damagedInstallerCause, language);
        case FailureCause::optionCase:
            return localised (texts::optionCaseCause, language);
        case FailureCause::none:
        case FailureCause::notAccepted:
        case FailureCause::cancelled:
        case FailureCause::other:
            break;
    }

    return {};
}

std::unique_ptr<juce::LocalisedStrings> frameworkStrings (Language language)
{
    if (language != Language::polish && language != Language::french)
        return nullptr;

    // The keys are the English texts JUCE passes to TRANS when it builds the application menu and
    // its own folder dialog.
    juce::String mappings;

    for (const auto* text : { &texts::menuHide, &texts::menuHideOthers, &texts::menuShowAll, &texts::menuQuit, &texts::menuServices,
                              &texts::dialogFile, &texts::cancelButton, &texts::dialogOpen, &texts::dialogParent, &texts::dialogHome,
                              &texts::dialogDesktop, &texts::dialogDocuments, &texts::dialogMusic, &texts::dialogPictures })
        mappings << juce::String (text->english).quoted() << " = " << localised (*text, language).quoted() << "\n";

    return std::make_unique<juce::LocalisedStrings> (mappings, false);
}

// Non-ASCII characters are written as UTF-8 byte escapes so that no source encoding setting can
// change them; a literal is split where the next character would extend an escape.
namespace texts
{
// The members stand in the order English, Polish, French throughout the table; swapping two still
// compiles but shows the wrong language. The product name is written out in each text that uses
// it, so a new name has to be entered in all of them.
const Text windowTitle{ "TORVEL QUENIX LITE \xe2\x80\x94 Installer",
                        "TORVEL QUENIX LITE \xe2\x80\x94 Instalator",
                        "TORVEL QUENIX LITE \xe2\x80\x94 Installateur" };

const Text chooserTitle{ "Choose VST3 folder",
                         "Wybierz folder VST3",
                         "Choisissez le dossier VST3" };

const Text licenceTitle{ "License agreement",
                         "Umowa licencyjna",
                         "Contrat de licence" };

const Text folderTitle{ "Installation folder",
                        "Folder instalacji",
                        "Dossier d\xe2\x80\x99installation" };

const Text installingTitle{ "Installing TORVEL QUENIX LITE",
                            "Instalowanie TORVEL QUENIX LITE",
                            "Installation de TORVEL QUENIX LITE" };

// A hex escape takes in every hex digit that follows. Unsplit, \x82 and the "a" after it would be
// read as the single value 0x82a, which does not fit a char. Only the digits and the letters a to
// f, in either case, need such a split.
const Text failureTitle{ "Installation was not completed",
                         "Instalacja nie zosta\xc5\x82"
                         "a zako\xc5\x84"
                         "czona",
                         "Installation non termin\xc3\xa9"
                         "e" };

const Text successTitle{ "Installation complete",
                         "Instalacja zako\xc5\x84"
                         "czona",
                         "Installation termin\xc3\xa9"
                         "e" };

// No split is needed after \x9b here, because "l" is not a hex digit.
const Text updateSuccessTitle{ "Update installed successfully",
                               "Aktualizacja zainstalowana pomy\xc5\x9blnie",
                               "Mise \xc3\xa0 jour install\xc3\xa9"
                               "e avec succ\xc3\xa8s" };

const Text licenceHint{ "Read the terms before installing.",
                        "Przeczytaj warunki przed instalacj\xc4\x85.",
                        "Lisez les conditions avant l\xe2\x80\x99installation." };

const Text folderHint{ "Close your DAW. Keep the standard VST3 folder or choose another one.",
                       "Zamknij DAW. Zostaw standardowy folder VST3 lub wybierz w\xc5\x82"
                       "asny.",
                       "Fermez votre DAW. Gardez le dossier VST3 standard ou choisissez-en un autre." };

// Replaces the hint above in update mode, where the user is told to remove the plugin's instances
// on request instead of closing the DAW first.
const Text updateFolderHint{ "Save your work. Remove all plugin instances when setup asks.",
                             "Zapisz prac\xc4\x99. Na pro\xc5\x9b"
                             "b\xc4\x99 instalatora wypnij wszystkie instancje wtyczki.",
                             "Enregistrez votre travail. Retirez toutes les instances si l\xe2\x80\x99installeur le demande." };

const Text acceptToggle{ "I accept the terms of the license agreement",
                         "Akceptuj\xc4\x99 warunki umowy licencyjnej",
                         "J\xe2\x80\x99"
                         "accepte les conditions du contrat de licence" };

const Text folderLabel{ "VST3 plug-in folder",
                        "Folder wtyczek VST3",
                        "Dossier des plug-ins VST3" };

const Text backButton{ "Back",
                       "Wstecz",
                       "Retour" };

const Text browseButton{ "Browse\xe2\x80\xa6",
                         "Przegl\xc4\x85"
                         "daj\xe2\x80\xa6",
                         "Parcourir\xe2\x80\xa6" };

const Text cancelButton{ "Cancel",
                         "Anuluj",
                         "Annuler" };

const Text nextButton{ "Next >",
                       "Dalej >",
                       "Suivant >" };

const Text installButton{ "Install",
                          "Instaluj",
                          "Installer" };

const Text closeButton{ "Close",
                        "Zamknij",
                        "Fermer" };

const Text okButton{ "OK",
                     "OK",
                     "OK" };

const Text installingStatus{ "Installing the plug-in and required documents\xe2\x80\xa6",
                             "Instalowanie wtyczki i wymaganych dokument\xc3\xb3w\xe2\x80\xa6",
                             "Installation du plug-in et des documents requis\xe2\x80\xa6" };

// Worded to hold for any non-zero status: it says that no success was confirmed, not what went
// wrong.
const Text failureText{ "No successful installation was confirmed. Close the DAW and run the installer again.",
                        "Nie potwierdzono poprawnej instalacji. Zamknij DAW i uruchom instalator ponownie.",
                        "Aucune installation r\xc3\xa9ussie n\xe2\x80\x99"
                        "a \xc3\xa9t\xc3\xa9 confirm\xc3\xa9"
                        "e. Fermez le DAW et relancez l\xe2\x80\x99installeur." };

const Text successText{ "Open your DAW and scan AU or VST3 plug-ins.",
                        "Otw\xc3\xb3rz DAW i przeskanuj wtyczki AU lub VST3.",
                        "Ouvrez votre DAW et analysez les plug-ins AU ou VST3." };

// Names the button by its label, so it has to change together with okButton.
const Text updateSuccessText{ "Click OK, then insert TORVEL QUENIX LITE again and reopen its window to use the new version. If the host keeps the old version in memory, restart the host.",
                              "Kliknij OK, a nast\xc4\x99pnie wepnij TORVEL QUENIX LITE ponownie i otw\xc3\xb3rz j\xc4\x85 od nowa. Je\xc5\x9bli host zachowa\xc5\x82 poprzedni\xc4\x85 wersj\xc4\x99 w pami\xc4\x99"
                              "ci, uruchom go ponownie.",
                              "Cliquez sur OK, puis r\xc3\xa9ins\xc3\xa9rez TORVEL QUENIX LITE et rouvrez sa fen\xc3\xaatre. Si l\xe2\x80\x99h\xc3\xb4te conserve l\xe2\x80\x99"
                              "ancienne version en m\xc3\xa9moire, relancez-le." };
// Describes a wait that may still end well, unlike anotherInstallationCause, which gives the
// reason for a failure.
const Text waitingStatus{ "Waiting for another installation to finish\xe2\x80\xa6",
                          "Oczekiwanie na zako\xc5\x84"
                          "czenie innej instalacji\xe2\x80\xa6",
                          "En attente de la fin d\xe2\x80\x99une autre installation\xe2\x80\xa6" };

// Each of the five cause texts from here on is returned by one case of failureCauseText(); a
// further text stays unused until it has a case there.
const Text unwritableFolderCause{ "A destination folder cannot be written.",
                                  "Nie mo\xc5\xbcna zapisa\xc4\x87 w folderze docelowym.",
                                  "Impossible d\xe2\x80\x99\xc3\xa9"
                                  "crire dans un dossier de destination." };

const Text noSpaceCause{ "There is not enough free disk space.",
                         "Za ma\xc5\x82o wolnego miejsca na dysku.",
                         "L\xe2\x80\x99"
                         "espace disque disponible est insuffisant." };

const Text anotherInstallationCause{ "Another installation is running.",
                                     "Trwa inna instalacja.",
                                     "Une autre installation est en cours." };

const Text cannotReplaceCause{ "An earlier version cannot be replaced.",
                               "Nie mo\xc5\xbcna zast\xc4\x85pi\xc4\x87 wcze\xc5\x9bniejszej wersji.",
                               "La version pr\xc3\xa9"
                               "c\xc3\xa9"
                               "dente ne peut pas \xc3\xaatre remplac\xc3\xa9"
                               "e." };

const Text damagedInstallerCause{ "The installer is damaged. Download it again.",
                                  "Instalator jest uszkodzony. Pobierz go ponownie.",
                                  "L\xe2\x80\x99installeur est endommag\xc3\xa9. T\xc3\xa9l\xc3\xa9"
                                  "chargez-le \xc3\xa0 nouveau." };

const Text optionCaseCause{ "A command-line option is written in the wrong letter case.",
                            "Opcja wiersza polecenia ma niew\xc5\x82"
                            "a\xc5\x9b"
                            "ciw\xc4\x85 wielko\xc5\x9b\xc4\x87 liter.",
                            "Une option de la ligne de commande n\xe2\x80\x99"
                            "a pas la bonne casse." };

// In the five menu texts the English member is also the lookup key and must match JUCE's own
// wording exactly. The translations can be reworded freely.
const Text menuHide{ "Hide",
                     "Ukryj",
                     "Masquer" };

const Text menuHideOthers{ "Hide Others",
                           "Ukryj pozosta\xc5\x82"
                           "e",
                           "Masquer les autres" };

const Text menuShowAll{ "Show All",
                        "Poka\xc5\xbc wszystko",
                        "Tout afficher" };

const Text menuQuit{ "Quit",
                     "Zako\xc5\x84"
                     "cz",
                     "Quitter" };

const Text menuServices{ "Services",
                         "Us\xc5\x82ugi",
                         "Services" };

// JUCE gives this caption about 50 pixels, in which "fichier :" does not fit.
const Text dialogFile{ "file:",
                       "plik:",
                       "nom\xc2\xa0:" };

const Text dialogOpen{ "Open",
                       "Otw\xc3\xb3rz",
                       "Ouvrir" };

const Text dialogParent{ "Go up to parent directory",
                         "Przejd\xc5\xba do folderu nadrz\xc4\x99"
                         "dnego",
                         "Remonter au dossier parent" };

const Text dialogHome{ "Home folder",
                       "Folder domowy",
                       "Dossier personnel" };

const Text dialogDesktop{ "Desktop",
                          "Pulpit",
                          "Bureau" };

const Text dialogDocuments{ "Documents",
                            "Dokumenty",
                            "Documents" };

const Text dialogMusic{ "Music",
                        "Muzyka",
                        "Musique" };

const Text dialogPictures{ "Pictures",
                           "Obrazy",
                           "Images" };
} // namespace texts
