<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>Localizable</name>
    <message>
        <source>没有中文识别模型：请在设置中下载模型</source>
        <translation>No Mandarin recognizer: download a model in Settings</translation>
    </message>
    <message>
        <source>下载失败：无法创建模型文件夹</source>
        <translation>Download failed: the models folder cannot be created</translation>
    </message>
    <message>
        <source>下载失败：无法写入文件（%1）</source>
        <translation>Download failed: the file cannot be written (%1)</translation>
    </message>
    <message>
        <source>下载失败：服务器的回答无法使用</source>
        <translation>Download failed: the server's answer cannot be used</translation>
    </message>
    <message>
        <source>下载失败：服务器上的文件不是预期的模型，已删除</source>
        <translation>Download failed: the file on the server is not the expected model; it was removed</translation>
    </message>
    <message>
        <source>下载失败：磁盘已满，已删除未完成的文件</source>
        <translation>Download failed: the disk is full; the unfinished file was removed</translation>
    </message>
    <message>
        <source>下载失败：服务器拒绝了下载（HTTP %1）</source>
        <translation>Download failed: the server refused the download (HTTP %1)</translation>
    </message>
    <message>
        <source>下载失败：文件的校验和不符，已删除</source>
        <translation>Download failed: the file's checksum does not match; it was removed</translation>
    </message>
    <message>
        <source>连接中断，可以继续下载</source>
        <translation>The connection was lost; the download can be resumed</translation>
    </message>
    <message>
        <source>%1 MB</source>
        <translation>%1 MB</translation>
    </message>
    <message>
        <source>中文</source>
        <translation>Mandarin</translation>
    </message>
    <message>
        <source>英文</source>
        <translation>English</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>%1 秒</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>%1 分 %2 秒</source>
        <translation>%1 min %2 s</translation>
    </message>
    <message>
        <source>文件不存在</source>
        <translation>the file does not exist</translation>
    </message>
    <message>
        <source>文件无法读取</source>
        <translation>the file cannot be read</translation>
    </message>
    <message>
        <source>这个文件不是语音模型</source>
        <translation>the file is not a speech model</translation>
    </message>
    <message>
        <source>模型文件不完整</source>
        <translation>the model file is incomplete</translation>
    </message>
    <message>
        <source>无法使用这种结构的模型</source>
        <translation>a model of this shape cannot be used</translation>
    </message>
    <message>
        <source>选择语音模型文件</source>
        <translation>Choose a speech model file</translation>
    </message>
    <message>
        <source>语音模型 (*.bin);;所有文件 (*)</source>
        <translation>Speech models (*.bin);;All files (*)</translation>
    </message>
    <message>
        <source>语音识别</source>
        <translation>Speech recognition</translation>
    </message>
    <message>
        <source>已安装的模型</source>
        <translation>Installed models</translation>
    </message>
    <message>
        <source>可下载的模型</source>
        <translation>Models to download</translation>
    </message>
    <message>
        <source>名称</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>大小</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>语言</source>
        <translation>Languages</translation>
    </message>
    <message>
        <source>使用中</source>
        <translation>In use</translation>
    </message>
    <message>
        <source>使用此模型</source>
        <translation>Use this model</translation>
    </message>
    <message>
        <source>使用所选的模型</source>
        <translation>Use the selected model</translation>
    </message>
    <message>
        <source>选择文件…</source>
        <translation>Choose a file…</translation>
    </message>
    <message>
        <source>选择已有的模型文件</source>
        <translation>Choose a model file you already have</translation>
    </message>
    <message>
        <source>%1 · %2</source>
        <translation>%1 · %2</translation>
    </message>
    <message>
        <source>双核电脑单线程：30 秒音频编码约 %1 秒</source>
        <translation>On a two-core computer, one thread: a 30 s window encodes in about %1 s</translation>
    </message>
    <message>
        <source>，5 秒语音识别约 %1 秒</source>
        <translation>; a 5 s utterance decodes in about %1 s</translation>
    </message>
    <message>
        <source>；内存约 %1–%2 MB</source>
        <translation>; memory about %1–%2 MB</translation>
    </message>
    <message>
        <source>；内存约 %1 MB 以上</source>
        <translation>; memory over %1 MB</translation>
    </message>
    <message>
        <source>；语言：%1</source>
        <translation>; languages: %1</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>取消下载 %1</source>
        <translation>Cancel the download of %1</translation>
    </message>
    <message>
        <source>%1 的下载进度</source>
        <translation>Download progress of %1</translation>
    </message>
    <message>
        <source>✓</source>
        <translation>✓</translation>
    </message>
    <message>
        <source>正在使用：Whisper 模型 %1（%2），语言：%3</source>
        <translation>In use: Whisper model %1 (%2), languages: %3</translation>
    </message>
    <message>
        <source>正在使用：内置的离线识别，语言：英文。要识别中文，请下载或选择一个模型。</source>
        <translation>In use: the built-in offline recognizer, languages: English. To recognize Mandarin, download or choose a model.</translation>
    </message>
    <message>
        <source>无法使用 %1：%2</source>
        <translation>%1 cannot be used: %2</translation>
    </message>
    <message>
        <source>无法保存选择：%1</source>
        <translation>The choice cannot be saved: %1</translation>
    </message>
    <message>
        <source>下一次语音识别将使用 %1</source>
        <translation>The next speech session will use %1</translation>
    </message>
    <message>
        <source>继续下载</source>
        <translation>Resume</translation>
    </message>
    <message>
        <source>重新下载</source>
        <translation>Download again</translation>
    </message>
    <message>
        <source>下载</source>
        <translation>Download</translation>
    </message>
    <message>
        <source>正在检查已下载的部分…</source>
        <translation>Checking what was downloaded…</translation>
    </message>
    <message>
        <source>%1 / %2</source>
        <translation>%1 / %2</translation>
    </message>
    <message>
        <source>，%1/秒，剩余 %2</source>
        <translation>, %1/s, %2 left</translation>
    </message>
    <message>
        <source>已下载 %1 / %2，可以继续下载</source>
        <translation>%1 of %2 downloaded; the download can be resumed</translation>
    </message>
    <message>
        <source>已下载</source>
        <translation>Downloaded</translation>
    </message>
    <message>
        <source>模型…</source>
        <translation>Models…</translation>
    </message>
    <message>
        <source>语音识别模型</source>
        <translation>Speech recognition models</translation>
    </message>
    <message>
        <source>校验通过，正在保存…</source>
        <translation>Checked; saving…</translation>
    </message>
</context>
</TS>
