<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>Localizable</name>
    <message>
        <source>请检查网络</source>
        <translation>Please check your network connection</translation>
    </message>
    <message>
        <source>系统错误</source>
        <translation>System error</translation>
    </message>
    <message>
        <source>录音未能保存到云端，已保存在本地：%1</source>
        <translation>The recording could not be saved to the cloud. It is kept on this computer: %1</translation>
    </message>
    <message>
        <source>录音未能保存到云端，录音文件已不存在：%1</source>
        <translation>The recording could not be saved to the cloud: its file no longer exists: %1</translation>
    </message>
    <message>
        <source>%1 个录音未能保存到云端，已保存在本地：%2</source>
        <translation>%1 recordings could not be saved to the cloud. They are kept on this computer: %2</translation>
    </message>
</context>
</TS>
