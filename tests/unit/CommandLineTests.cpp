#include "Sandbox.h"
#include "app/CommandLine.h"
#include "installer/Backend.h"

#include <gtest/gtest.h>

namespace
{
// One line and all that it should switch on; an empty snapshotFolder goes with both a missing and
// an empty option.
struct CommandLineCase
{
    const char* line;
    bool update, silent, accept, snapshots;
    const char* snapshotFolder;
};

// Option tests compare whole tokens, ignoring case; the snapshot prefix respects case.
const CommandLineCase commandLineCases[] = {
    { "", false, false, false, false, "" },
    { "/S", false, true, false, false, "" },
    { "/S /ACCEPTLICENSE", false, true, true, false, "" },
    { "/s /acceptlicense", false, true, true, false, "" },
    { "/S /ACCEPTLICENSE=YES", false, true, false, false, "" },
    { "/SILENT", false, false, false, false, "" },
    { "-S", false, false, false, false, "" },
    { "\"/S\"", false, false, false, false, "" },
    { "/update", true, false, false, false, "" },
    { "/UPDATE=1", false, false, false, false, "" },
    { "/S\t/ACCEPTLICENSE\n/UPDATE", true, true, true, false, "" },
    { "/S  /ACCEPTLICENSE", false, true, true, false, "" },
    { "/S --snapshots=/tmp/x", false, true, false, true, "/tmp/x" },
    { "--snapshots=/tmp/x", false, false, false, true, "/tmp/x" },
    { "--SNAPSHOTS=/tmp/x", false, false, false, false, "" },
    { "--snapshots=/tmp/a --snapshots=/tmp/b", false, false, false, true, "/tmp/a" },
    { "--snapshots='/tmp/q'", false, false, false, true, "/tmp/q" },
    { "--snapshots=\"/tmp/q r\"", false, false, false, true, "/tmp/q r" },
    { "\"--snapshots=/tmp/q r\"", false, false, false, false, "" },
    { "--snapshots=/tmp/a=b", false, false, false, true, "/tmp/a=b" },
    { "--snapshots=", false, false, false, true, "" },
};

TEST (CommandLine, ChoosesTheRunMode)
{
    for (const auto& c : commandLineCases)
    {
        const auto r = readCommandLine (c.line);
        EXPECT_EQ (r.update, c.update) << c.line;
        EXPECT_EQ (r.silent, c.silent) << c.line;
        EXPECT_EQ (r.acceptLicence, c.accept) << c.line;
        EXPECT_EQ (r.snapshots, c.snapshots) << c.line;
        EXPECT_EQ (r.snapshotFolder, juce::String (c.snapshotFolder)) << c.line;
        EXPECT_FALSE (r.status) << c.line;
    }

    // The query is a whole word in any case, and with other modes asked for it is still the query.
    for (const auto* line : { "/STATUS", "/status /VST3DIR=/a", "/S /ACCEPTLICENSE /STATUS" })
        EXPECT_TRUE (readCommandLine (line).status) << line;

    for (const auto* line : { "/STATUS=1", "\"/STATUS\"", "/STATUSES" })
        EXPECT_FALSE (readCommandLine (line).status) << line;
}

// The wizard passes the log file on to its install, read as the install reads it: the last one
// counts, quotes come off, the letter case is exact, and "/log=" or "/wait=" is kept to be refused.
TEST (CommandLine, TakesTheLogFileForTheInstall)
{
    const std::tuple<const char*, const char*, const char*> cases[] = {
        { "", "", "" },
        { "/LOG=/var/tmp/install.log", "/var/tmp/install.log", "" },
        { "/log=/var/tmp/install.log", "", "/log=/var/tmp/install.log" },
        { "/Log=/a /wait=2", "", "/Log=/a" },
        { "/LOG=/a /WAIT=2 /wAIT=2", "/a", "/wAIT=2" },
        { "\"/log=/Volumes/Audio Logs/install.log\"", "", "/log=/Volumes/Audio Logs/install.log" },
        { "\"/LOG=/Volumes/Audio Logs/install.log\"", "/Volumes/Audio Logs/install.log", "" },
        { "/LOG=\"/Volumes/Audio Logs/install.log\"", "/Volumes/Audio Logs/install.log", "" },
        { "/LOG=/a /UPDATE /LOG=/b", "/b", "" },
        { "/LOGFILE=/a /logfile=/a /waiting=2 /log /vst3dir=/a", "", "" },
    };

    for (const auto& [line, file, refused] : cases)
    {
        const auto read = readCommandLine (line);
        EXPECT_EQ (read.logFile, juce::String (file)) << line;
        EXPECT_EQ (read.optionInOtherCase, juce::String (refused)) << line;
    }
}

// The wizard passes the wait's bound on as given, for the install to check, and only in the letter
// case the install reads: a bound it would not read must not change the wizard's wait either.
TEST (CommandLine, TakesTheWaitBoundForTheInstall)
{
    const std::pair<const char*, const char*> cases[] = {
        { "/WAIT=120", "120" },
        { "/WAIT=0 /LOG=/a", "0" },
        { "\"/WAIT=7\"", "7" },
        { "/WAIT=5 /UPDATE /WAIT=abc", "abc" },
        { "/WAIT=", "" },
    };

    for (const auto& [line, seconds] : cases)
        EXPECT_EQ (readCommandLine (line).waitSeconds, std::optional<juce::String> (seconds)) << line;

    for (const auto* line : { "", "/wait=5", "/WAITING=5", "/LOG=/WAIT=5" })
        EXPECT_FALSE (readCommandLine (line).waitSeconds.has_value()) << line;
}

struct FolderCase
{
    const char* arguments;
    const char* folder;
};

// Here the name is case-sensitive: in "/VST3DIR=/a /vst3dir=/b" the second option is not
// recognised, so "/a" stays. A tilde is passed through as text, since expanding it is a later
// step. An empty result stands for a missing option and for one without a value.
const FolderCase folderCases[] = {
    { "/S /ACCEPTLICENSE", "" },
    { "/S /ACCEPTLICENSE /VST3DIR=/a/b", "/a/b" },
    { "/VST3DIR=\"/Volumes/Audio Plug-Ins/VST3\"", "/Volumes/Audio Plug-Ins/VST3" },
    { "\"/VST3DIR=/Volumes/Audio Plug-Ins/VST3\"", "/Volumes/Audio Plug-Ins/VST3" },
    { "'/VST3DIR=/a/b'", "/a/b" },
    { "/VST3DIR='/a/b'", "/a/b" },
    { "/VST3DIR=/a /VST3DIR=/b", "/b" },
    { "/VST3DIR=/a /vst3dir=/b", "/a" },
    { "/VST3DIR=~/VST3", "~/VST3" },
    { "/VST3DIR=/a=b", "/a=b" },
    { "/VST3DIR=", "" },
    { "/VST3DIR=/x\t/S", "/x" },
    { "/VST3DIR='/a b'", "/a" }, // single quotes do not protect a space
    { "/VST3DIRX=/a", "" },
};

TEST (Arguments, TakeTheLastVst3FolderUnquoted)
{
    for (const auto& c : folderCases)
        EXPECT_EQ (nativeInstaller::vst3FolderFromArguments (c.arguments), juce::String (c.folder)) << c.arguments;
}

// Status 2 means that consent is missing, 3 that the folder is missing or not absolute.
struct RefusalCase
{
    const char* arguments;
    int status;
};

// None of these may read a folder or make a staging folder: they end before any file access.
const RefusalCase refusalCases[] = {
    { "/S /VST3DIR=/tmp/never", 2 },
    { "/S /acceptlicense /VST3DIR=/tmp/never", 2 },
    { "/S /AcceptLicense /VST3DIR=/tmp/never", 2 },
    { "", 2 },
    { "/S /ACCEPTLICENSE", 3 },
    { "/S /ACCEPTLICENSE /VST3DIR=", 3 },
    { "/S /ACCEPTLICENSE /VST3DIR=relative/VST3", 3 },
    { "/S /ACCEPTLICENSE /VST3DIR=./VST3", 3 },
    { "/S /ACCEPTLICENSE /VST3DIR=/tmp/x /VST3DIR=VST3", 3 },
};

TEST (Backend, RefusesWithoutConsentOrAbsoluteFolder)
{
    for (const auto& c : refusalCases)
    {
        Sandbox sandbox;
        EXPECT_EQ (backend (c.arguments), c.status) << c.arguments;
        EXPECT_EQ (sandbox.temp.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << c.arguments;
        EXPECT_EQ (sandbox.home.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << c.arguments;
    }
}

// "/LOG=" and "/WAIT=" are read in exact letter case: one written otherwise ends the run before
// anything is touched, naming the token, instead of a wait or a log silently not taken; "/VST3DIR="
// in other case stays one more token that is ignored.
TEST (Backend, RefusesTheLogAndWaitOptionsInOtherLetterCase)
{
    // The tokens, and the one the reason names (none: installed).
    const std::pair<const char*, const char*> cases[] = {
        { "/log=~/install.log", "/log=~/install.log" },
        { "/Log=", "/Log=" },
        { "/wait=2", "/wait=2" },
        { "\"/wAiT=0\"", "/wAiT=0" },
        { "/WAIT=0 /wait=0", "/wait=0" },
        { "/vst3dir=~/elsewhere /waiting=2 /LOGS=x", nullptr },
    };

    for (const auto& [tokens, named] : cases)
    {
        Sandbox sandbox;
        const auto outcome = runBackend (juce::String ("/S /ACCEPTLICENSE /VST3DIR=~/VST3 ") + tokens);
        EXPECT_EQ (outcome.status, named == nullptr ? 0 : 3) << tokens;

        if (named == nullptr)
        {
            EXPECT_FALSE (sandbox.home.getChildFile ("elsewhere").exists());
            continue;
        }

        EXPECT_EQ (outcome.cause, nativeInstaller::FailureCause::optionCase) << tokens;
        EXPECT_TRUE (outcome.reason.startsWith (juce::String ("arguments: ") + named + ": ")) << outcome.reason;
        EXPECT_EQ (sandbox.temp.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << tokens;
        EXPECT_EQ (sandbox.home.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << tokens;
    }
}
} // namespace
