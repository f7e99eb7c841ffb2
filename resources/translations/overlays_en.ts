<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>Localizable</name>
    <message>
        <source>%1在 Wayland 会话中不可用</source>
        <translation>%1 is not available in a Wayland session</translation>
    </message>
    <message>
        <source>请以 QT_QPA_PLATFORM=xcb 启动 Travik Vazade（通过 XWayland 运行），或登录 X11 会话。</source>
        <translation>Start Travik Vazade with QT_QPA_PLATFORM=xcb (it then runs through XWayland), or log in to an X11 session.</translation>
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
