#include "GioLibrary.h"

#include "util/VelLog.h"

#include <QLibrary>

namespace {
template<typename Function> bool resolve(QLibrary &library, const char *symbol, Function &function)
{
    function = reinterpret_cast<Function>(library.resolve(symbol));
    return function != nullptr;
}
} // namespace

const GioLibrary *GioLibrary::get()
{
    static const GioLibrary *const loaded = []() -> const GioLibrary * {
        // Kept for the life of the process: GLib's types cannot be unloaded.
        QLibrary library(QStringLiteral("gio-2.0"), 0);
        library.setLoadHints(QLibrary::PreventUnloadHint);
        if (!library.load()) {
            velLog(QStringLiteral("无法加载 GIO：%1").arg(library.errorString()));
            return nullptr;
        }
        static GioLibrary gio;
        const bool complete
            = resolve(library, "g_settings_schema_source_get_default", gio.settingsSchemaSourceGetDefault)
            && resolve(library, "g_settings_schema_source_lookup", gio.settingsSchemaSourceLookup)
            && resolve(library, "g_settings_schema_has_key", gio.settingsSchemaHasKey)
            && resolve(library, "g_settings_schema_unref", gio.settingsSchemaUnref)
            && resolve(library, "g_settings_new", gio.settingsNew)
            && resolve(library, "g_settings_sync", gio.settingsSync)
            && resolve(library, "g_settings_get_boolean", gio.settingsGetBoolean)
            && resolve(library, "g_settings_set_boolean", gio.settingsSetBoolean)
            && resolve(library, "g_settings_get_double", gio.settingsGetDouble)
            && resolve(library, "g_settings_set_double", gio.settingsSetDouble)
            && resolve(library, "g_app_info_get_default_for_type", gio.appInfoGetDefaultForType)
            && resolve(library, "g_app_info_launch", gio.appInfoLaunch)
            && resolve(library, "g_app_info_get_id", gio.appInfoGetId)
            && resolve(library, "g_app_info_get_name", gio.appInfoGetName)
            && resolve(library, "g_file_new_for_path", gio.fileNewForPath)
            && resolve(library, "g_clear_error", gio.clearError)
            && resolve(library, "g_object_unref", gio.objectUnref);
        if (!complete) {
            velLog(QStringLiteral("GIO 缺少所需的函数：%1").arg(library.errorString()));
            return nullptr;
        }
        return &gio;
    }();
    return loaded;
}
