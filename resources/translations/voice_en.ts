<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>Localizable</name>
    <message>
        <source>语音打字...</source>
        <translation>Voice typing...</translation>
    </message>
    <message>
        <source>语音搜索...</source>
        <translation>Voice search...</translation>
    </message>
    <message>
        <source>语音翻译...</source>
        <translation>Voice translation...</translation>
    </message>
    <message>
        <source>处理中...</source>
        <translation>Processing...</translation>
    </message>
    <message>
        <source>操作太快了</source>
        <translation>Too fast, try again in a moment</translation>
    </message>
    <message>
        <source>操作太快啦！</source>
        <translation>Too fast!</translation>
    </message>
    <message>
        <source>打开失败</source>
        <translation>Could not open it</translation>
    </message>
    <message>
        <source>未接入麦克风</source>
        <translation>No microphone connected</translation>
    </message>
    <message>
        <source>请插入麦克风设备后再试</source>
        <translation>Connect a microphone and try again</translation>
    </message>
    <message>
        <source>抱歉，我们检测到您未授权麦克风使用权限，语音识别功能将不能使用！</source>
        <translation>Sorry, Travik Vazade may not use the microphone, so speech recognition cannot work!</translation>
    </message>
    <message>
        <source>请您在系统偏好设置-安全性与隐私-麦克风权限中找到Travik Vazade并勾选进行授权</source>
        <translation>Allow Travik Vazade to use the microphone in your system's privacy settings.</translation>
    </message>
    <message>
        <source>请您登录账号</source>
        <translation>Please log in</translation>
    </message>
    <message>
        <source>登录</source>
        <translation>Log in</translation>
    </message>
    <message>
        <source>录音生成的音频和文字将保存在您的云账号下</source>
        <translation>Recordings and their text are saved in your cloud account</translation>
    </message>
    <message>
        <source>已复制到剪贴板，请按 Ctrl+V 粘贴</source>
        <translation>Copied to the clipboard: press Ctrl+V to paste</translation>
    </message>
    <message>
        <source>开始录音...</source>
        <translation>Recording...</translation>
    </message>
    <message>
        <source>录音</source>
        <translation>Recording</translation>
    </message>
    <message>
        <source>字幕</source>
        <translation>Captions</translation>
    </message>
    <message>
        <source>粘贴失败，文字在“最近的文字”中</source>
        <translation>Paste failed: the text is in Recent texts</translation>
    </message>
    <message>
        <source>粘贴失败</source>
        <translation>Paste failed</translation>
    </message>
</context>
</TS>
