<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>Localizable</name>
    <message>
        <source>登录注册</source>
        <translation>Log In or Sign Up</translation>
    </message>
    <message>
        <source>密码登录</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>验证码登录</source>
        <translation>Verification Code</translation>
    </message>
    <message>
        <source>请输入手机号码或邮箱</source>
        <translation>Mobile number or e-mail</translation>
    </message>
    <message>
        <source>请输入密码</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>请输入手机号码</source>
        <translation>Mobile number</translation>
    </message>
    <message>
        <source>请输入验证码</source>
        <translation>Verification code</translation>
    </message>
    <message>
        <source>请输入邮箱地址</source>
        <translation>E-mail address</translation>
    </message>
    <message>
        <source>请输入新的密码</source>
        <translation>New password</translation>
    </message>
    <message>
        <source>请再次输入密码</source>
        <translation>Repeat the password</translation>
    </message>
    <message>
        <source>新注册</source>
        <translation>Sign up</translation>
    </message>
    <message>
        <source>找回密码</source>
        <translation>Reset Password</translation>
    </message>
    <message>
        <source>登录</source>
        <translation>Log In</translation>
    </message>
    <message>
        <source>获取验证码</source>
        <translation>Get Code</translation>
    </message>
    <message>
        <source>倒计时</source>
        <translation>Resend in</translation>
    </message>
    <message>
        <source>手机号注册</source>
        <translation>Mobile Number</translation>
    </message>
    <message>
        <source>邮箱注册</source>
        <translation>E-mail</translation>
    </message>
    <message>
        <source>手机号验证</source>
        <translation>Verify by Mobile</translation>
    </message>
    <message>
        <source>邮箱验证</source>
        <translation>Verify by E-mail</translation>
    </message>
    <message>
        <source>注册并登录</source>
        <translation>Sign Up and Log In</translation>
    </message>
    <message>
        <source>返回</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>我已阅读并同意</source>
        <translation>I have read and agree to the</translation>
    </message>
    <message>
        <source>《用户协议》</source>
        <translation>User Agreement</translation>
    </message>
    <message>
        <source>和</source>
        <translation>and</translation>
    </message>
    <message>
        <source>《隐私协议》</source>
        <translation>Privacy Policy</translation>
    </message>
    <message>
        <source>好的</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>请输入正确的手机号码</source>
        <translation>Please enter a valid mobile number</translation>
    </message>
    <message>
        <source>请输入6位数有效密码</source>
        <translation>Please enter a password of at least 6 characters</translation>
    </message>
    <message>
        <source>邮箱地址不正确</source>
        <translation>The e-mail address is not valid</translation>
    </message>
    <message>
        <source>密码长度不少于6位数</source>
        <translation>The password must have at least 6 characters</translation>
    </message>
    <message>
        <source>短信验证码长度为4位</source>
        <translation>The SMS code has 4 digits</translation>
    </message>
    <message>
        <source>邮箱验证码长度为6位</source>
        <translation>The e-mail code has 6 digits</translation>
    </message>
    <message>
        <source>请输入正确的邮箱地址</source>
        <translation>Please enter a valid e-mail address</translation>
    </message>
    <message>
        <source>两次输入密码不一致</source>
        <translation>The two passwords do not match</translation>
    </message>
    <message>
        <source>账号不存在，请先注册！</source>
        <translation>This account does not exist. Please sign up first!</translation>
    </message>
    <message>
        <source>密码错误</source>
        <translation>Wrong password</translation>
    </message>
    <message>
        <source>验证码已失效</source>
        <translation>The verification code has expired</translation>
    </message>
    <message>
        <source>验证码无效或为空!</source>
        <translation>The verification code is invalid or empty!</translation>
    </message>
    <message>
        <source>验证码已发送</source>
        <translation>The verification code has been sent</translation>
    </message>
    <message>
        <source>此用户未注册,请先注册</source>
        <translation>This user is not registered. Please sign up first</translation>
    </message>
    <message>
        <source>此账号已存在，请登录！</source>
        <translation>This account already exists. Please log in!</translation>
    </message>
    <message>
        <source>密码已经重置，请登录。</source>
        <translation>Your password has been reset. Please log in.</translation>
    </message>
    <message>
        <source>密码重置成功，请重新登录。</source>
        <translation>Password reset. Please log in again.</translation>
    </message>
    <message>
        <source>会员中心</source>
        <translation>Account</translation>
    </message>
    <message>
        <source>个人信息</source>
        <translation>Personal Information</translation>
    </message>
    <message>
        <source>退出登录</source>
        <translation>Log Out</translation>
    </message>
    <message>
        <source>请登录</source>
        <translation>Please log in</translation>
    </message>
    <message>
        <source>新版本的TravikVazade已经发布</source>
        <translation>A new version of TravikVazade is available</translation>
    </message>
    <message>
        <source>更新信息：</source>
        <translation>What's new:</translation>
    </message>
    <message>
        <source>您现在的版本是</source>
        <translation>You are using version</translation>
    </message>
    <message>
        <source>新版本是</source>
        <translation>the new version is</translation>
    </message>
    <message>
        <source>前往更新</source>
        <translation>Update Now</translation>
    </message>
    <message>
        <source>此版本不提示</source>
        <translation>Skip This Version</translation>
    </message>
    <message>
        <source>意见反馈</source>
        <translation>Feedback</translation>
    </message>
    <message>
        <source>*联系方式</source>
        <translation>*Contact details</translation>
    </message>
    <message>
        <source>*联系人</source>
        <translation>*Contact name</translation>
    </message>
    <message>
        <source>*反馈内容</source>
        <translation>*Your feedback</translation>
    </message>
    <message>
        <source>请输入联系方式</source>
        <translation>Please enter your contact details</translation>
    </message>
    <message>
        <source>请输入联系人</source>
        <translation>Please enter a contact name</translation>
    </message>
    <message>
        <source>请输入反馈内容</source>
        <translation>Please enter your feedback</translation>
    </message>
    <message>
        <source>日志上传</source>
        <translation>Upload log file</translation>
    </message>
    <message>
        <source>提交</source>
        <translation>Submit</translation>
    </message>
    <message>
        <source>提交成功！</source>
        <translation>Submitted!</translation>
    </message>
    <message>
        <source>关闭窗口</source>
        <translation>Close Window</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>请求失败！</source>
        <translation>Request failed!</translation>
    </message>
    <message>
        <source>您现在的版本是 %1，新版本是 %2。</source>
        <translation>You are using version %1; the new version is %2.</translation>
    </message>
</context>
</TS>
