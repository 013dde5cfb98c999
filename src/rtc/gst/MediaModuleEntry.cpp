// The media module's one entry: what the client looks up once it has loaded libvaldrin-media.so.
#include "GstEngine.h"
#include "GstSupport.h"
#include "MediaModule.h"

extern "C" Q_DECL_EXPORT const MediaModuleInterface *valdrin_media_module()
{
    static const MediaModuleInterface module{
        MediaModuleVersion,
        [](const QString &appId) -> RtcEngineKit * { return new GstEngine(appId); },
        [] { GstSupport::initialise(); },
    };
    return &module;
}
