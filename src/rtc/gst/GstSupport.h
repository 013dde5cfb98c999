#pragma once

// Small GStreamer helpers shared by the engine's pipelines. Engine thread unless said otherwise.

#include <QString>
#include <QStringList>

typedef struct _GstElement GstElement;
typedef struct _GstBin GstBin;
typedef struct _GstBus GstBus;
typedef struct _GstMessage GstMessage;

namespace GstSupport {

// Any thread: initialises GStreamer once; false when it cannot start.
bool initialise();
// Any thread: the element factories the engine needs that are not installed (empty: all there).
QStringList missingElements();

// Sets a property only when the object has it (versions and plugins differ); true when set.
bool setPropertyIfPresent(void *object, const char *name, bool value);
// The same for a property given as text (an enumeration's nick, a number).
bool setPropertyIfPresent(void *object, const char *name, const char *value);
// Makes an element from a launch description ("videotestsrc is-live=true"); null and logged on failure.
GstElement *elementFromDescription(const QString &description);
// Replaces old (linked to downstream, or from upstream) by replacement inside a running bin, without
// touching the rest of the pipeline. old may be null (replacement is then only added and linked).
bool replaceSource(GstBin *bin, GstElement *old, GstElement *replacement, GstElement *downstream);
bool replaceSink(GstBin *bin, GstElement *old, GstElement *replacement, GstElement *upstream);
// Runs a pipeline on the system clock, whatever clock its elements offer: a device's clock goes when the device
// is changed or unplugged, and stops the pipeline with it.
void useSystemClock(GstElement *pipeline);
// The text of an error or warning message, for the log.
QString messageText(GstMessage *message);

} // namespace GstSupport
