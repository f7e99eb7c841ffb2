<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>Localizable</name>
    <message>
        <source>打开失败</source>
        <translation>Could not open it</translation>
    </message>
    <message>
        <source>没有找到可以打开它的程序，请安装 xdg-utils。</source>
        <translation>No program was found to open it: install xdg-utils.</translation>
    </message>
    <message>
        <source>请更新客户端</source>
        <translation>Please update the app</translation>
    </message>
    <message>
        <source>抱歉，我们检测到您未授权辅助功能权限，键盘模拟功能将不能使用！</source>
        <translation>Sorry, keystrokes cannot be simulated: this session does not allow it.</translation>
    </message>
    <message>
        <source>重新授权</source>
        <translation>Grant again</translation>
    </message>
    <message>
        <source>不使用</source>
        <translation>Don&apos;t use</translation>
    </message>
    <message>
        <source>请您在系统偏好设置-安全性与隐私-辅助功能权限中找到Travik Vazade并勾选进行授权</source>
        <translation>Run Travik Vazade in an X11 session whose display offers the XTest extension to let it type for you.</translation>
    </message>
    <message>
        <source>没有权限打开接收器</source>
        <translation>No permission to open the receiver</translation>
    </message>
    <message>
        <source>请在终端中运行以下命令安装接收器的 udev 规则，接收器随后会自动打开，无需重新插入：</source>
        <translation>Install the receiver&apos;s udev rule by running this command in a terminal. The receiver then opens by itself, without plugging it in again:</translation>
    </message>
    <message>
        <source>鼠标电量低</source>
        <translation>Mouse battery low</translation>
    </message>
    <message>
        <source>鼠标电量低于 20%，请及时充电</source>
        <translation>The mouse&apos;s battery is below 20 %. Charge it soon.</translation>
    </message>
    <message>
        <source>鼠标电量即将耗尽</source>
        <translation>Mouse battery almost empty</translation>
    </message>
    <message>
        <source>鼠标电量低于 5%，请尽快充电</source>
        <translation>The mouse&apos;s battery is below 5 %. Charge it now.</translation>
    </message>
</context>
</TS>
