#pragma once

#include "Outcome.h"

#include <juce_core/juce_core.h>
#include <optional>

namespace nativeInstaller
{
/** The steps of a run, in the order a run passes through them. */
enum class Step
{
    arguments,  // the command line
    log,        // opening the log file
    locations,  // HOME, TMPDIR and the VST3 folder text
    staging,    // the private staging folder
    archive,    // the entry rules of the payload archive
    extraction, // every entry inflated into staging
    manifest,   // the manifest and every digest
    lock,       // the locks on the target folders
    recovery,   // what dead runs left
    check,      // every existing target can be replaced
    prepare,    // a flushed copy beside each target
    swap,       // each copy takes its target's place
    verify,     // every installed file against the manifest
    commit,     // the earlier items go
    rollback    // every target back as it was
};

/** The step's name as a reason line and the log show it. */
const char* nameOf (Step step);

/** Why a run failed: the step, what it did and on which path, and either the system's error
    number or the rule that the payload or the situation broke. */
struct Failure
{
    Step step = Step::arguments;
    juce::String action; // the call that failed ("rename", "create"), or empty
    juce::String path;
    juce::String otherPath; // the second path of a rename or exchange
    int error = 0;          // errno, 0 when a rule says it
    juce::String rule;      // the payload rule or the condition, empty when error says it
    FailureCause cause = FailureCause::other;

    /** One line: "swap: rename /x/y.new-… → /x/y: Permission denied". */
    juce::String describe() const;
};

/** A failure of a system call: errno is read at once, so call it right after the call failed. */
Failure systemFailure (Step step, const juce::String& action, const juce::String& path,
                       const juce::String& otherPath = {});

/** A failure by a rule, with the cause it has for the user. */
Failure ruleFailure (Step step, const juce::String& rule, const juce::String& path = {},
                     FailureCause cause = FailureCause::other);

/** A broken payload: the cause is always a damaged installer. */
Failure payloadFailure (Step step, const juce::String& rule, const juce::String& path = {});

/** Success, or the first failure of a step. */
class [[nodiscard]] Result
{
public:
    Result() = default;

    Result (Failure f)
        : failure (std::move (f))
    {
    }

    explicit operator bool() const noexcept { return ! failure.has_value(); }
    bool failed() const noexcept { return failure.has_value(); }

    /** Only after failed(). */
    const Failure& getFailure() const { return *failure; }

    /** The reason line, or "ok". */
    juce::String describe() const { return failure.has_value() ? failure->describe() : juce::String ("ok"); }

private:
    std::optional<Failure> failure;
};

/** Hears the steps of a run as they start; the engine reports, its caller decides what to do with it. */
class StepListener
{
public:
    virtual ~StepListener() = default;

    /** A step begins; detail names the path or the count it works on, or is empty. */
    virtual void stepStarted (Step step, const juce::String& detail) = 0;
};
} // namespace nativeInstaller
