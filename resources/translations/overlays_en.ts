<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>Localizable</name>
    <message>
        <source>%1在此桌面上不可用</source>
        <translation>%1 is not available on this desktop</translation>
    </message>
    <message>
        <source>本应用正作为原生 Wayland 程序运行，而 GNOME 没有 layer-shell 协议，聚光灯和数码光无法显示在其他窗口之上。请以默认方式重新启动本应用（不强制使用原生 Wayland），其窗口将经由 XWayland 显示，聚光灯和数码光即可使用。</source>
        <translation>The app runs as a native Wayland program and GNOME offers no layer shell, so the spotlight and the laser dot cannot show above other windows. Start the app again the default way (without forcing native Wayland): its windows then go through XWayland, where both tools work.</translation>
    </message>
    <message>
        <source>此合成器没有 layer-shell 协议，聚光灯和数码光无法显示在其他窗口之上。它们需要提供该协议的合成器，如 KDE Plasma 或 sway 等 wlroots 合成器。</source>
        <translation>This compositor offers no layer shell, so the spotlight and the laser dot cannot show above other windows. They need a compositor that offers it, such as KDE Plasma, or sway and the other wlroots compositors.</translation>
    </message>
    <message>
        <source>此桌面没有可开关的缩放，合成器也不提供屏幕复制（wlr-screencopy），放大镜无法取得屏幕画面。请在桌面的辅助功能设置中打开其自带的缩放，或使用提供屏幕复制的合成器（如 sway）。</source>
        <translation>This desktop has no zoom the app can switch, and the compositor offers no screen copy (wlr-screencopy), so the magnifier cannot see the screen. Turn on the desktop's own zoom in its accessibility settings, or use a compositor with screen copy, such as sway.</translation>
    </message>
    <message>
        <source>本应用无法开关此桌面的缩放。请在桌面的辅助功能设置中打开缩放并使用它的快捷键。</source>
        <translation>The app cannot switch this desktop's zoom. Turn zoom on in the desktop's accessibility settings and use its shortcut.</translation>
    </message>
    <message>
        <source>知道了</source>
        <translation>Got it</translation>
    </message>
    <message>
        <source>不再弹出</source>
        <translation>Don't show again</translation>
    </message>
    <message>
        <source>点我前往</source>
        <translation>Open settings</translation>
    </message>
    <message>
        <source>FS放大镜</source>
        <translation>Magnifier</translation>
    </message>
    <message>
        <source>按住 M 键时打开桌面的放大镜，松开时关闭，音量键调整放大倍数。如需更改放大镜的跟随方式，请前往：设置 - 辅助功能 - 缩放</source>
        <translation>Holding the M key turns the desktop's magnifier on, releasing it turns it off, and the volume buttons change the magnification. To change how the magnifier follows the pointer, go to Settings - Accessibility - Zoom.</translation>
    </message>
    <message>
        <source>按住 M 键时 KDE 桌面放大，松开时恢复原始大小。请先前往：系统设置 - 桌面效果，启用“缩放”效果</source>
        <translation>Holding the M key zooms the KDE desktop in, releasing it returns to the actual size. First go to System Settings - Desktop Effects and enable the Zoom effect.</translation>
    </message>
    <message>
        <source>此桌面没有放大镜：按住 M 键时指针旁出现放大 2 倍的画面，音量键可调整为 3 倍或 4 倍</source>
        <translation>This desktop has no magnifier of its own: holding the M key shows the screen around the pointer enlarged 2× in a lens beside it; the volume buttons change it to 3× or 4×.</translation>
    </message>
    <message>
        <source>放大镜通过桌面的快捷键 Super+Alt+8 开关。请先前往桌面的辅助功能设置，启用缩放及其快捷键</source>
        <translation>The magnifier switches the desktop's zoom with its shortcut Super+Alt+8. First enable zoom and its keyboard shortcut in the desktop's accessibility settings.</translation>
    </message>
</context>
</TS>
