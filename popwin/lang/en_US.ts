<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>GetUserPin</name>
    <message><source>确定</source><translation>OK</translation></message>
    <message><source>取消</source><translation>Cancel</translation></message>
</context>
<context>
    <name>KeyInitDlg</name>
    <message><source>Dialog</source><translation>Dialog</translation></message>
    <message><source>TextLabel</source><translation>TextLabel</translation></message>
    <message><source>确定</source><translation>OK</translation></message>
    <message><source>取消</source><translation>Cancel</translation></message>
</context>
<context>
    <name>ChangePinDlg</name>
    <message><source>Dialog</source><translation>Dialog</translation></message>
    <message><source>TextLabel</source><translation>TextLabel</translation></message>
    <message><source>确定</source><translation>OK</translation></message>
    <message><source>取消</source><translation>Cancel</translation></message>
</context>
<context>
    <name>XmlShow</name>
    <message><source>剩余时间：%1秒</source><translation>Time left: %1 s</translation></message>
</context>
</TS>
