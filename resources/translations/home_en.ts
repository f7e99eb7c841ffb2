<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>Localizable</name>
    <message>
        <source>SN序列号</source>
        <translation>Serial number</translation>
    </message>
    <message>
        <source>使用引导</source>
        <translation>User guide</translation>
    </message>
    <message>
        <source>使用说明</source>
        <translation>Show instructions</translation>
    </message>
    <message>
        <source>保存路径</source>
        <translation>Save location</translation>
    </message>
    <message>
        <source>关于我们</source>
        <translation>About</translation>
    </message>
    <message>
        <source>内容</source>
        <translation>Content</translation>
    </message>
    <message>
        <source>冲冲冲</source>
        <translation>Choose</translation>
    </message>
    <message>
        <source>分</source>
        <translation>min</translation>
    </message>
    <message>
        <source>分享</source>
        <translation>Share</translation>
    </message>
    <message>
        <source>分享失败，请稍后再试</source>
        <translation>Sharing failed. Please try again later.</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>删除后该记录将消失！</source>
        <translation>The recording will be gone once deleted.</translation>
    </message>
    <message>
        <source>前往</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>复制</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>大小</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>字体大小</source>
        <translation>Font size</translation>
    </message>
    <message>
        <source>字体颜色</source>
        <translation>Text colour</translation>
    </message>
    <message>
        <source>字幕窗口</source>
        <translation>Caption window</translation>
    </message>
    <message>
        <source>字幕背景颜色</source>
        <translation>Caption background</translation>
    </message>
    <message>
        <source>字幕预览</source>
        <translation>Caption preview</translation>
    </message>
    <message>
        <source>小时</source>
        <translation>h</translation>
    </message>
    <message>
        <source>已复制</source>
        <translation>Copied</translation>
    </message>
    <message>
        <source>常用功能</source>
        <translation>Favourite functions</translation>
    </message>
    <message>
        <source>开机启动</source>
        <translation>Start at login</translation>
    </message>
    <message>
        <source>当前版本</source>
        <translation>Current version</translation>
    </message>
    <message>
        <source>录音播放文件的默认保存位置</source>
        <translation>Where recordings are saved and played from</translation>
    </message>
    <message>
        <source>录音窗口</source>
        <translation>Recording window</translation>
    </message>
    <message>
        <source>录音记录</source>
        <translation>Recordings</translation>
    </message>
    <message>
        <source>技术支持</source>
        <translation>Support</translation>
    </message>
    <message>
        <source>播放</source>
        <translation>Play</translation>
    </message>
    <message>
        <source>放大倍速</source>
        <translation>Zoom speed</translation>
    </message>
    <message>
        <source>放大区域</source>
        <translation>Zoom area</translation>
    </message>
    <message>
        <source>放大区域可以在系统中设置</source>
        <translation>The zoom area is set in the desktop's settings</translation>
    </message>
    <message>
        <source>时长</source>
        <translation>Duration</translation>
    </message>
    <message>
        <source>智能录音</source>
        <translation>Smart recording</translation>
    </message>
    <message>
        <source>智能录音设置</source>
        <translation>Smart recording settings</translation>
    </message>
    <message>
        <source>更改</source>
        <translation>Change</translation>
    </message>
    <message>
        <source>标题</source>
        <translation>Title</translation>
    </message>
    <message>
        <source>检查更新</source>
        <translation>Check for updates</translation>
    </message>
    <message>
        <source>演讲字幕</source>
        <translation>Live captions</translation>
    </message>
    <message>
        <source>演讲字幕设置</source>
        <translation>Live caption settings</translation>
    </message>
    <message>
        <source>特拉维克瓦扎德科技有限公司</source>
        <translation>Travik Vazade Technology Co., Ltd.</translation>
    </message>
    <message>
        <source>界面语言</source>
        <translation>Interface language</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>确定要删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>秒</source>
        <translation>s</translation>
    </message>
    <message>
        <source>翻译语言</source>
        <translation>Translate to</translation>
    </message>
    <message>
        <source>翻页笔</source>
        <translation>Presenter</translation>
    </message>
    <message>
        <source>自定义设置常用功能，双击「 飞鼠键 」轮循切换。</source>
        <translation>Choose your favourite functions; double-click the M key to cycle through them.</translation>
    </message>
    <message>
        <source>设备信息</source>
        <translation>Device</translation>
    </message>
    <message>
        <source>识别语言</source>
        <translation>Recognition language</translation>
    </message>
    <message>
        <source>请使用微信或者iPhone相机扫码，可以播放录音和查看录音文字内容。</source>
        <translation>Scan with a phone camera to play the recording and read its text.</translation>
    </message>
    <message>
        <source>软件版本</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>软件设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>选择颜色</source>
        <translation>Colour</translation>
    </message>
    <message>
        <source>通过翻页笔”音量+“、”音量-“来操作</source>
        <translation>Use the presenter's Volume + and Volume − keys</translation>
    </message>
    <message>
        <source>长按「 飞鼠键 」，来使用以下选择的功能 。</source>
        <translation>Hold the M key to use the function chosen below.</translation>
    </message>
    <message>
        <source>飞鼠设置</source>
        <translation>M key</translation>
    </message>
    <message>
        <source>飞鼠键常用设置</source>
        <translation>M key settings</translation>
    </message>
    <message>
        <source>飞鼠键设置</source>
        <translation>M key function</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>点我前往</source>
        <translation>Open settings</translation>
    </message>
    <message>
        <source>说明：「 录音键」短按1次：开始录音，再按1次结束；持续按住：开始录音，松开结束。</source>
        <translation>Recording key: press once to start recording and again to stop, or hold it down and release to stop.</translation>
    </message>
    <message>
        <source>说明：「 字幕键」短按1次：开始字幕，再按1次结束；持续按住：开始字幕，松开结束。</source>
        <translation>Caption key: press once to start captions and again to stop, or hold it down and release to stop.</translation>
    </message>
    <message>
        <source>如果您在使用过程中遇到任何问题，都可以通过二维码咨询我们客服，竭诚为您服务。</source>
        <translation>If anything goes wrong while you use the app, scan the QR code to reach our support team; we are glad to help.</translation>
    </message>
    <message>
        <source>检查中..</source>
        <translation>Checking...</translation>
    </message>
    <message>
        <source>有新版本</source>
        <translation>New version available</translation>
    </message>
    <message>
        <source>已是最新版本</source>
        <translation>Up to date</translation>
    </message>
    <message>
        <source>确定要删除‘%1’？</source>
        <translation>Delete “%1”?</translation>
    </message>
    <message>
        <source>搜索引擎</source>
        <translation>Search engine</translation>
    </message>
    <message>
        <source>版本 %1（%2）</source>
        <translation>Version %1 (%2)</translation>
    </message>
    <message>
        <source>登录后即可查看和管理您的云端录音</source>
        <translation>Log in to see and manage your recordings in the cloud</translation>
    </message>
    <message>
        <source>最近的文字</source>
        <translation>Recent texts</translation>
    </message>
    <message>
        <source>保存最近的文字</source>
        <translation>Keep recent texts</translation>
    </message>
    <message>
        <source>粘贴后恢复剪贴板</source>
        <translation>Give the clipboard back after pasting</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>类型</source>
        <translation>Kind</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Outcome</translation>
    </message>
    <message>
        <source>文字</source>
        <translation>Text</translation>
    </message>
    <message>
        <source>全部清除</source>
        <translation>Clear all</translation>
    </message>
    <message>
        <source>已粘贴</source>
        <translation>Pasted</translation>
    </message>
    <message>
        <source>在剪贴板上</source>
        <translation>Left on the clipboard</translation>
    </message>
    <message>
        <source>已发送粘贴键</source>
        <translation>Paste key sent</translation>
    </message>
    <message>
        <source>粘贴失败</source>
        <translation>Paste failed</translation>
    </message>
    <message>
        <source>已打开</source>
        <translation>Opened</translation>
    </message>
    <message>
        <source>打开失败</source>
        <translation>Could not open it</translation>
    </message>
    <message>
        <source>语音打字</source>
        <translation>Voice typing</translation>
    </message>
    <message>
        <source>语音翻译</source>
        <translation>Voice translation</translation>
    </message>
    <message>
        <source>语音搜索</source>
        <translation>Voice search</translation>
    </message>
    <message>
        <source>最近 50 条语音打字、翻译和搜索的文字，只保存在这台电脑上。</source>
        <translation>The last 50 texts of voice typing, translation and search, kept on this computer only.</translation>
    </message>
    <message>
        <source>保存最近的文字已关闭，可在软件设置中打开。</source>
        <translation>Keeping recent texts is off; turn it on in Settings.</translation>
    </message>
</context>
</TS>
