/*
 * Keeps the registered SharedState in a file-level pointer, creates a fallback instance when none
 * is registered, and measures the main window's title bar.
 */
#include "SharedState.h"

#include "RtcEngineKit.h"

#include <QApplication>
#include <QStyle>

namespace {
SharedState *g_shared = nullptr;
}

SharedState::SharedState(QObject *parent) : QObject(parent) {}

SharedState::~SharedState()
{
    // Cleared only when this is the registered instance, so a newer registration survives.
    if (g_shared == this)
        g_shared = nullptr;
}

SharedState *SharedState::shared()
{
    if (!g_shared)
        g_shared = new SharedState(QCoreApplication::instance());
    return g_shared;
}

void SharedState::setShared(SharedState *state)
{
    g_shared = state;
}

RtcEngineKit *SharedState::rtcKit() const
{
    return m_rtcKit;
}

void SharedState::setRtcKit(RtcEngineKit *rtcKit)
{
    m_rtcKit = rtcKit;
}

double SharedState::titleBarHeight() const
{
    if (m_window && m_window->isVisible()) {
        // The gap between the client area's top and the frame's top; a zero or negative gap, such
        // as a window without decoration, falls back to the style's metric.
        const int height = m_window->geometry().top() - m_window->frameGeometry().top();
        if (height > 0)
            return height;
    }
    return QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
}
