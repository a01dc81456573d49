#include "Panel.h"
#include "Texts.h"
#include "installer/FileContents.h"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
/** The file behind fd, read back from its start, when it is a regular file of exactly size bytes. */
bool readBack (int fd, size_t size, juce::MemoryBlock& content)
{
    struct stat info;

    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || (juce::uint64) info.st_size != (juce::uint64) size)
        return false;

    content.setSize (size);
    size_t done = 0;

    while (done < size)
    {
        const auto got = ::pread (fd, static_cast<char*> (content.getData()) + done, size - done, (off_t) done);

        if (got < 0 && errno == EINTR)
            continue;

        if (got <= 0)
            return false;

        done += (size_t) got;
    }

    return true;
}

/** Puts data under file's name through a new temporary file beside it, which is written, read
    back, checked, flushed to disk and renamed over the name. The name never holds a partial
    file, and whatever sits there (a stale link among others) is replaced, never followed. With
    POSIX calls because FileOutputStream notices a failed write but not a short one. */
bool replaceFile (const juce::File& file, const juce::MemoryBlock& data,
                  const std::function<bool (const juce::MemoryBlock&)>& isSound)
{
    juce::String temporary;
    int fd = -1;

    for (int attempt = 0; attempt < 10 && fd < 0; ++attempt)
    {
        temporary = file.getParentDirectory()
                        .getChildFile ("." + file.getFileName() + "." + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()))
                        .getFullPathName();
        fd = ::open (temporary.toRawUTF8(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);

        if (fd < 0 && errno != EEXIST)
            return false;
    }

    if (fd < 0)
        return false;

    juce::MemoryBlock written;
    auto ok = platformFiles::writeAll (fd, data.getData(), data.getSize())
              && readBack (fd, data.getSize(), written)
              && written == data
              && isSound (written)
              && ::fsync (fd) == 0;

    ok = ::close (fd) == 0 && ok;
    ok = ok && ::rename (temporary.toRawUTF8(), file.getFullPathName().toRawUTF8()) == 0;

    if (! ok)
        ::unlink (temporary.toRawUTF8());

    return ok;
}

/** Makes the renames into folder durable, where the file system can. */
bool flushFolder (const juce::File& folder)
{
    const auto fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (fd < 0)
        return false;

    // Some file systems cannot flush a folder and say so with EINVAL.
    const auto ok = ::fsync (fd) == 0 || errno == EINVAL;
    ::close (fd);
    return ok;
}

/** The image as a PNG under file's name; false unless the file holds all of it and it decodes. */
bool writePng (const juce::Image& image, const juce::File& file)
{
    juce::MemoryOutputStream encoded;

    if (! juce::PNGImageFormat().writeImageToStream (image, encoded))
        return false;

    return replaceFile (file, encoded.getMemoryBlock(), [&] (const juce::MemoryBlock& bytes)
                        {
                            const auto decoded = juce::ImageFileFormat::loadFrom (bytes.getData(), bytes.getSize());
                            return decoded.isValid() && decoded.getBounds() == image.getBounds(); });
}
} // namespace

bool Panel::savePreviews (const juce::File& folder)
{
    // A verdict left from an earlier run must not outlive a run that cannot write its own.
    const auto verdictFile = folder.getChildFile ("installer-ui-validation.json");
    const auto staleGone = ::unlink (verdictFile.getFullPathName().toRawUTF8()) == 0 || errno == ENOENT;

    auto* host = getParentComponent();
    auto verdict = staleGone && host != nullptr && host->getWidth() == 750 && host->getHeight() == 488;

    auto savePreview = [&] (const juce::String& name)
    {
        auto& source = host != nullptr ? *host : static_cast<juce::Component&> (*this);
        const auto image = source.createComponentSnapshot (source.getLocalBounds(), true, 1.0f);

        if (! writePng (image, folder.getChildFile (name + ".png")))
            verdict = false;
    };

    // Once a test has failed, the later ones are not evaluated.
    auto check = [&] (auto&& test)
    { verdict = verdict && test(); };

    for (const auto l : { Language::english, Language::polish, Language::french })
    {
        const auto prefix = juce::String ((int) l);

        language = l;
        licenceView.setText (licenceText (l), false);
        licenceView.setCaretPosition (0);

        page = Page::licence;
        acceptToggle.setToggleState (false, juce::dontSendNotification);
        refresh();
        check ([&]
               { return ! primaryButton.isEnabled(); });
        savePreview (prefix + "_license");

        acceptToggle.setToggleState (true, juce::dontSendNotification);
        refresh();
        check ([&]
               { return primaryButton.isEnabled(); });

        // Only ever clicked on the licence page, where it just turns the page: nothing is installed.
        primaryButton.onClick();
        check ([&]
               { return page == Page::folder; });
        savePreview (prefix + "_folder");

        folderEditor.setText ({}, false);
        folderEditor.onTextChange();
        check ([&]
               { return ! primaryButton.isEnabled(); });

        folderEditor.setText (defaultFolder(), false);
        folderEditor.onTextChange();
        backButton.onClick();
        check ([&]
               { return page == Page::licence && acceptToggle.getToggleState(); });

        page = Page::result;
        status = 0;
        refresh();
        savePreview (prefix + "_finish_preview");
    }

    // The verdict comes last, once the images are on disk under their names; a verdict that
    // cannot be written fails the run like a failed check.
    const auto text = juce::String ("{\"ui_checks_passed\":") + (verdict ? "true" : "false")
                      + ",\"preview_does_not_install\":true,\"languages\":[\"EN\",\"PL\",\"FR\"],"
                        "\"actual_backend_test_required_separately\":true}";
    const juce::MemoryBlock bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());

    verdict = flushFolder (folder) && verdict;
    verdict = replaceFile (verdictFile, bytes, [] (const juce::MemoryBlock&)
                           { return true; })
              && flushFolder (folder) && verdict;

    return verdict;
}
