<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
  <context>
    <name>tr::DataFolderLock</name>
    <message>
      <source>锁文件曾被删除，已重新锁定数据文件夹</source>
      <translation>The lock file was deleted; the data folder is locked again</translation>
    </message>
    <message>
      <source>数据文件夹曾被删除，已重新建立并锁定</source>
      <translation>The data folder was deleted; it was made again and locked</translation>
    </message>
    <message>
      <source>数据文件夹已被移到 %1，继续写入其中的数据库</source>
      <translation>The data folder was moved to %1; its database is still written there</translation>
    </message>
    <message>
      <source>另一个程序正在使用数据文件夹 %1，记录暂存在内存中</source>
      <translation>Another program uses the data folder %1; records wait in memory</translation>
    </message>
  </context>
  <context>
    <name>tr::BottomRow</name>
    <message>
      <source>报警状态</source>
      <translation>Alarms</translation>
    </message>
    <message>
      <source>参数设置</source>
      <translation>Settings</translation>
    </message>
    <message>
      <source>退出</source>
      <translation>Exit</translation>
    </message>
    <message>
      <source>曲线设置</source>
      <translation>Curves</translation>
    </message>
    <message>
      <source>参数校准</source>
      <translation>Calibrate</translation>
    </message>
    <message>
      <source>输出校正</source>
      <translation>Trim output</translation>
    </message>
    <message>
      <source>报警1闭合</source>
      <translation>AL1 closed</translation>
    </message>
    <message>
      <source>报警1断开</source>
      <translation>AL1 open</translation>
    </message>
    <message>
      <source>报警2闭合</source>
      <translation>AL2 closed</translation>
    </message>
    <message>
      <source>报警2断开</source>
      <translation>AL2 open</translation>
    </message>
  </context>
  <context>
    <name>tr::ChartOutput</name>
    <message>
      <source>TR8420P 系列交流电压电流表 — 趋势曲线</source>
      <translation>TR8420P Series AC Voltage/Current Meter — Trend</translation>
    </message>
    <message>
      <source>时间：%1 至 %2</source>
      <translation>Time: %1 to %2</translation>
    </message>
    <message>
      <source>时间：无记录</source>
      <translation>Time: no records</translation>
    </message>
    <message>
      <source>缩放级别：%1（1 最近，4 最远）</source>
      <translation>Zoom level: %1 (1 nearest, 4 farthest)</translation>
    </message>
    <message>
      <source>Y 满量程：%1</source>
      <translation>Y full scale: %1</translation>
    </message>
    <message>
      <source>打印预览</source>
      <translation>Print Preview</translation>
    </message>
    <message>
      <source>打印曲线</source>
      <translation>Print Chart</translation>
    </message>
    <message>
      <source>保存为 PDF</source>
      <translation>Save as PDF</translation>
    </message>
    <message>
      <source>保存为 PNG</source>
      <translation>Save as PNG</translation>
    </message>
    <message>
      <source>保存</source>
      <translation>Save</translation>
    </message>
    <message>
      <source>无法保存文件：%1</source>
      <translation>Cannot save the file: %1</translation>
    </message>
    <message>
      <source>导出记录</source>
      <translation>Export Records</translation>
    </message>
    <message>
      <source>已导出 %1 条记录到 %2</source>
      <translation>Exported %1 records to %2</translation>
    </message>
    <message>
      <source>导出失败：%1</source>
      <translation>Export failed: %1</translation>
    </message>
    <message>
      <source>导出时间段</source>
      <translation>Export a Time Span</translation>
    </message>
    <message>
      <source>从：</source>
      <translation>From:</translation>
    </message>
    <message>
      <source>到：</source>
      <translation>To:</translation>
    </message>
    <message>
      <source>确定</source>
      <translation>OK</translation>
    </message>
    <message>
      <source>取消</source>
      <translation>Cancel</translation>
    </message>
    <message>
      <source>打印…</source>
      <translation>Print…</translation>
    </message>
    <message>
      <source>打印预览…</source>
      <translation>Print Preview…</translation>
    </message>
    <message>
      <source>保存为 PDF…</source>
      <translation>Save as PDF…</translation>
    </message>
    <message>
      <source>保存为 PNG…</source>
      <translation>Save as PNG…</translation>
    </message>
    <message>
      <source>导出当前曲线的记录…</source>
      <translation>Export the Chart's Records…</translation>
    </message>
    <message>
      <source>导出时间段的记录…</source>
      <translation>Export a Time Span's Records…</translation>
    </message>
  </context>
  <context>
    <name>tr::ChartPanel</name>
    <message>
      <source>量程</source>
      <translation>FS</translation>
    </message>
    <message>
      <source>测量值</source>
      <translation>Value</translation>
    </message>
    <message>
      <source>Y刻度</source>
      <translation>Y scale</translation>
    </message>
    <message>
      <source>修改Y刻度</source>
      <translation>Set Y scale</translation>
    </message>
    <message>
      <source>功能</source>
      <translation>Functions</translation>
    </message>
    <message>
      <source>F1 缩小</source>
      <translation>F1 Out</translation>
    </message>
    <message>
      <source>F2 放大</source>
      <translation>F2 In</translation>
    </message>
    <message>
      <source>F3 打印</source>
      <translation>F3 Print</translation>
    </message>
    <message>
      <source>F4 标尺</source>
      <translation>F4 Ruler</translation>
    </message>
    <message>
      <source>F5 选择</source>
      <translation>F5 Go to</translation>
    </message>
    <message>
      <source>F6 左移</source>
      <translation>F6 Newer</translation>
    </message>
    <message>
      <source>F7 右移</source>
      <translation>F7 Older</translation>
    </message>
    <message>
      <source>F4 复原</source>
      <translation>F4 Live</translation>
    </message>
  </context>
  <context>
    <name>tr::ClockPanel</name>
    <message>
      <source>型号</source>
      <translation>Model</translation>
    </message>
  </context>
  <context>
    <name>tr::DesktopApp</name>
    <message>
      <source>线路设置有误，程序未启动：
%1</source>
      <translation>The line settings are wrong; the program did not start:
%1</translation>
    </message>
    <message>
      <source>线路未改：%1</source>
      <translation>Line not changed: %1</translation>
    </message>
    <message>
      <source>锁文件不是普通文件：%1</source>
      <translation>The lock file is not a regular file: %1</translation>
    </message>
    <message>
      <source>TR8420P 系列交流电压电流表</source>
      <translation>TR8420P Series AC Voltage/Current Meter</translation>
    </message>
    <message>
      <source>程序已在运行。
数据文件夹：%1</source>
      <translation>The program is already running.
Data folder: %1</translation>
    </message>
    <message>
      <source>配置文件有误，程序未启动：
%1</source>
      <translation>The config file cannot be used; the program did not start:
%1</translation>
    </message>
  </context>
  <context>
    <name>tr::GoToTimeDialog</name>
    <message>
      <source>选择时间</source>
      <translation>Go to Time</translation>
    </message>
    <message>
      <source>跳到记录时间（%1 至 %2）：</source>
      <translation>Go to the record time (%1 to %2):</translation>
    </message>
    <message>
      <source>确定</source>
      <translation>OK</translation>
    </message>
    <message>
      <source>取消</source>
      <translation>Cancel</translation>
    </message>
  </context>
  <context>
    <name>tr::LineOverview</name>
    <message>
      <source>地址 %1</source>
      <translation>Address %1</translation>
    </message>
    <message>
      <source>频率 %1</source>
      <translation>Frequency %1</translation>
    </message>
    <message>
      <source>报警1断开</source>
      <translation>AL1 open</translation>
    </message>
    <message>
      <source>报警1闭合</source>
      <translation>AL1 closed</translation>
    </message>
    <message>
      <source>报警2断开</source>
      <translation>AL2 open</translation>
    </message>
    <message>
      <source>报警2闭合</source>
      <translation>AL2 closed</translation>
    </message>
    <message>
      <source>报警1 %1</source>
      <translation>AL1 %1</translation>
    </message>
    <message>
      <source>报警2 %1</source>
      <translation>AL2 %1</translation>
    </message>
    <message>
      <source>记录未能存储：%1（%2 条待写）</source>
      <translation>Records not stored: %1 (%2 waiting)</translation>
    </message>
    <message>
      <source>记录存储中（%1 条待写）</source>
      <translation>Storing records (%1 waiting)</translation>
    </message>
    <message>
      <source>记录存储中</source>
      <translation>Storing records</translation>
    </message>
    <message>
      <source>不记录</source>
      <translation>Not recording</translation>
    </message>
    <message>
      <source>%1，地址 %2</source>
      <translation>%1, address %2</translation>
    </message>
    <message>
      <source>请求 %1，应答 %2，超时 %3，校验错误 %4，异常应答 %5</source>
      <translation>Requests %1, replies %2, timeouts %3, CRC errors %4, exception replies %5</translation>
    </message>
    <message>
      <source>最后错误：%1（%2）</source>
      <translation>Last error: %1 (%2)</translation>
    </message>
  </context>
  <context>
    <name>tr::LinkMonitor</name>
    <message>
      <source>找不到通讯库</source>
      <translation>Link library missing</translation>
    </message>
    <message>
      <source>不是串口</source>
      <translation>Not a serial port</translation>
    </message>
    <message>
      <source>应答不符</source>
      <translation>Wrong reply</translation>
    </message>
    <message>
      <source>应答帧不完整</source>
      <translation>Broken frame</translation>
    </message>
    <message>
      <source>通讯关闭</source>
      <translation>Link closed</translation>
    </message>
    <message>
      <source>等待应答</source>
      <translation>Waiting for reply</translation>
    </message>
    <message>
      <source>通讯正常</source>
      <translation>Link OK</translation>
    </message>
    <message>
      <source>仪表无应答</source>
      <translation>Meter not answering</translation>
    </message>
    <message>
      <source>端口或地址无效，未发送</source>
      <translation>Bad port or address, not sent</translation>
    </message>
    <message>
      <source>应答错误</source>
      <translation>Bad replies</translation>
    </message>
    <message>
      <source>通讯端口不可用</source>
      <translation>Port unavailable</translation>
    </message>
    <message>
      <source>无</source>
      <translation>none</translation>
    </message>
    <message>
      <source>应答超时</source>
      <translation>reply timeout</translation>
    </message>
    <message>
      <source>校验错误</source>
      <translation>CRC error</translation>
    </message>
    <message>
      <source>异常应答</source>
      <translation>exception reply</translation>
    </message>
    <message>
      <source>端口不存在或已拔出</source>
      <translation>port missing or unplugged</translation>
    </message>
    <message>
      <source>端口被其他程序占用</source>
      <translation>port used by another program</translation>
    </message>
    <message>
      <source>参数无效，未发送</source>
      <translation>invalid arguments, not sent</translation>
    </message>
    <message>
      <source>通讯失败</source>
      <translation>link failure</translation>
    </message>
    <message>
      <source>无权打开端口</source>
      <translation>no permission to open the port</translation>
    </message>
    <message>
      <source>无权打开 %1</source>
      <translation>no permission to open %1</translation>
    </message>
    <message>
      <source>无权打开 %1（%2 组的成员可以打开）</source>
      <translation>no permission to open %1 (members of group %2 may open it)</translation>
    </message>
    <message>
      <source>网关拒绝连接（端口上没有服务）</source>
      <translation>the gateway refused the connection (nothing listens on the port)</translation>
    </message>
    <message>
      <source>找不到网关或网关不可达</source>
      <translation>the gateway cannot be found or reached</translation>
    </message>
    <message>
      <source>与网关的连接已断开</source>
      <translation>the connection to the gateway was lost</translation>
    </message>
  </context>
  <context>
    <name>tr::MainWindow</name>
    <message>
      <source>TR8420P 系列交流电压电流表 - %1（Esc 返回总览）</source>
      <translation>TR8420P Series AC Voltage/Current Meter - %1 (Esc: back to the overview)</translation>
    </message>
    <message>
      <source>仪表 %1（地址 %2）  Esc 返回总览</source>
      <translation>Meter %1 (address %2)  Esc: overview</translation>
    </message>
    <message>
      <source>正在保存 %1 台仪表的 %2 条记录，保存后退出</source>
      <translation>Saving %2 records of %1 meters, then exiting</translation>
    </message>
    <message>
      <source>还有 %1 台仪表的 %2 条记录未能存入数据库。
等待：存好后自动退出；立即退出：这些记录将丢失。</source>
      <translation>%2 records of %1 meters could not be stored yet.
Wait: exit once they are stored; Exit now: these records are lost.</translation>
    </message>
    <message>
      <source>退出</source>
      <translation>Exit</translation>
    </message>
    <message>
      <source>正在保存 %1 条记录，保存后退出</source>
      <translation>Saving %1 records, then exiting</translation>
    </message>
    <message>
      <source>还有 %1 条记录未能存入数据库%2。
等待：存好后自动退出；立即退出：这些记录将丢失。</source>
      <translation>%1 records could not be stored yet%2.
Wait: exit once they are stored; Exit now: these records are lost.</translation>
    </message>
    <message>
      <source>（%1）</source>
      <translation> (%1)</translation>
    </message>
    <message>
      <source>等待</source>
      <translation>Wait</translation>
    </message>
    <message>
      <source>立即退出</source>
      <translation>Exit now</translation>
    </message>
    <message>
      <source>TR8420P 系列交流电压电流表</source>
      <translation>TR8420P Series AC Voltage/Current Meter</translation>
    </message>
    <message>
      <source>%1 条记录在内存中等待写入，数据库恢复后自动补写</source>
      <translation>%1 records wait in memory; they are written when the database works again</translation>
    </message>
    <message>
      <source>损坏的数据库已另存为 %1</source>
      <translation>The damaged database was kept as %1</translation>
    </message>
    <message>
      <source>（%1 条待写）</source>
      <translation> (%1 waiting)</translation>
    </message>
    <message>
      <source>自打开以来：请求 %1，应答 %2，超时 %3，校验错误 %4，异常应答 %5，重新打开 %6</source>
      <translation>Since opening: requests %1, replies %2, timeouts %3, CRC errors %4, exception replies %5, reopenings %6</translation>
    </message>
    <message>
      <source>
最后错误：%1（%2）</source>
      <translation>
Last error: %1 (%2)</translation>
    </message>
    <message>
      <source>仪表已改为地址 %1（配置文件为 %2）</source>
      <translation>Meter now at %1 (config: %2)</translation>
    </message>
    <message>
      <source>参数设置把仪表从地址 %1 改到了 %2，配置文件 %3 仍写着 %1；打开时用地址 %2。把配置文件改为 %2 后不再提示。</source>
      <translation>The settings editor moved the meter from address %1 to %2, and the config file %3 still says %1; address %2 is opened. Set it to %2 in the config file to end this note.</translation>
    </message>
  </context>
  <context>
    <name>tr::OutageKind</name>
    <message>
      <source>等待应答</source>
      <translation>waiting for the first answer</translation>
    </message>
    <message>
      <source>通讯关闭</source>
      <translation>link closed</translation>
    </message>
    <message>
      <source>仪表无应答</source>
      <translation>meter not answering</translation>
    </message>
    <message>
      <source>应答错误</source>
      <translation>bad answers</translation>
    </message>
    <message>
      <source>通讯端口不可用</source>
      <translation>port, device or gateway unavailable</translation>
    </message>
  </context>
  <context>
    <name>tr::OverviewWindow</name>
    <message>
      <source>%1：%2 bit/s %3，%4 台仪表；每台每秒占线 %5 ms，本线每秒可带 %6 台仪表</source>
      <translation>%1: %2 bit/s %3, %4 meters; each takes %5 ms of wire a second, the line carries %6 meters at one record a second</translation>
    </message>
    <message>
      <source>%1：%2 台仪表；实测每台每轮占线 %3 ms，本线每秒可带 %4 台仪表</source>
      <translation>%1: %2 meters; each takes %3 ms of the line a round, as measured, the line carries %4 meters at one record a second</translation>
    </message>
    <message>
      <source>%1：Modbus TCP，%2 台仪表；测得交换时间之前每秒询问一次</source>
      <translation>%1: Modbus TCP, %2 meters; asked every second until the exchanges are measured</translation>
    </message>
    <message>
      <source>；仪表超出一秒的线路容量，每台每 %1 ms 询问一次，记录仍每秒一条</source>
      <translation>; the meters do not fit one second of wire: each is asked every %1 ms, records are still stored every second</translation>
    </message>
    <message>
      <source>TR8420P 系列交流电压电流表</source>
      <translation>TR8420P Series AC Voltage/Current Meter</translation>
    </message>
    <message>
      <source>退出</source>
      <translation>Exit</translation>
    </message>
    <message>
      <source>%1  %2 bit/s %3  %4 台仪表</source>
      <translation>%1  %2 bit/s %3  %4 meters</translation>
    </message>
    <message>
      <source>%1  Modbus TCP  %2 台仪表</source>
      <translation>%1  Modbus TCP  %2 meters</translation>
    </message>
    <message>
      <source>方向键、Home、End、PgUp、PgDn 或键入地址选择仪表，回车或单击显示该仪表；Esc 退出</source>
      <translation>Arrows, Home, End, PgUp, PgDn or an address typed choose a meter; Enter or a click shows it; Esc exits</translation>
    </message>
  </context>
  <context>
    <name>tr::ParameterEditor</name>
    <message>
      <source>参数设置</source>
      <translation>Settings</translation>
    </message>
    <message>
      <source>继电器</source>
      <translation>Relays</translation>
    </message>
    <message>
      <source>变送</source>
      <translation>Output</translation>
    </message>
    <message>
      <source>输入</source>
      <translation>Input</translation>
    </message>
    <message>
      <source>通讯</source>
      <translation>Link</translation>
    </message>
    <message>
      <source> Esc 返回</source>
      <translation> Esc Back</translation>
    </message>
    <message>
      <source>确定</source>
      <translation>OK</translation>
    </message>
    <message>
      <source>取消</source>
      <translation>Cancel</translation>
    </message>
    <message>
      <source>未写入：</source>
      <translation>Not written: </translation>
    </message>
    <message>
      <source>没有数字</source>
      <translation>no number</translation>
    </message>
    <message>
      <source>数值过大</source>
      <translation>value too large</translation>
    </message>
    <message>
      <source>地址须为 1～247</source>
      <translation>address must be 1–247</translation>
    </message>
    <message>
      <source>数值超出 16 位范围</source>
      <translation>value beyond 16 bits</translation>
    </message>
    <message>
      <source>修改通讯地址为 %1 后，程序将改用新地址与仪表通讯。确定修改吗？</source>
      <translation>After the address is changed to %1, the program talks to the meter at the new address. Change it?</translation>
    </message>
    <message>
      <source>修改仪表的%1后，当前通讯将中断，需按新的设置重新打开通讯。确定修改吗？</source>
      <translation>After the meter's %1 is changed, the link stops; open it again with the new settings. Change it?</translation>
    </message>
    <message>
      <source>波特率</source>
      <translation>baud rate</translation>
    </message>
    <message>
      <source>校验方式</source>
      <translation>parity</translation>
    </message>
    <message>
      <source>已取消</source>
      <translation>cancelled</translation>
    </message>
    <message>
      <source>正在写入…</source>
      <translation>Writing…</translation>
    </message>
    <message>
      <source>已写入 %1</source>
      <translation>Written: %1</translation>
    </message>
    <message>
      <source>未写入：通讯库不可用</source>
      <translation>Not written: no link library</translation>
    </message>
    <message>
      <source>仪表拒绝该值</source>
      <translation>The meter refused the value</translation>
    </message>
    <message>
      <source>仪表无应答（已重试一次）</source>
      <translation>The meter did not answer (tried twice)</translation>
    </message>
    <message>
      <source>未写入：通讯未打开</source>
      <translation>Not written: the link is not open</translation>
    </message>
    <message>
      <source>写入失败：</source>
      <translation>Write failed: </translation>
    </message>
  </context>
  <context>
    <name>tr::ParameterPage</name>
    <message>
      <source>报警1吸合值</source>
      <translation>AL1 pull-in</translation>
    </message>
    <message>
      <source>报警1释放值</source>
      <translation>AL1 release</translation>
    </message>
    <message>
      <source>报警2吸合值</source>
      <translation>AL2 pull-in</translation>
    </message>
    <message>
      <source>报警2释放值</source>
      <translation>AL2 release</translation>
    </message>
    <message>
      <source>变送1类型</source>
      <translation>Output type</translation>
    </message>
    <message>
      <source>变送1上限值</source>
      <translation>Output high</translation>
    </message>
    <message>
      <source>变送1下限值</source>
      <translation>Output low</translation>
    </message>
    <message>
      <source>输入上限</source>
      <translation>Input high</translation>
    </message>
    <message>
      <source>输入下限</source>
      <translation>Input low</translation>
    </message>
    <message>
      <source>输入量程</source>
      <translation>Input range</translation>
    </message>
    <message>
      <source>数字滤波</source>
      <translation>Filter</translation>
    </message>
    <message>
      <source>小数点位</source>
      <translation>Decimals</translation>
    </message>
    <message>
      <source>通讯地址</source>
      <translation>Address</translation>
    </message>
    <message>
      <source>波特率</source>
      <translation>Baud rate</translation>
    </message>
    <message>
      <source>校验方式</source>
      <translation>Parity</translation>
    </message>
    <message>
      <source>0:无校验</source>
      <translation>0:None</translation>
    </message>
    <message>
      <source>1:奇校验 </source>
      <translation>1:Odd </translation>
    </message>
    <message>
      <source>2:偶校验 </source>
      <translation>2:Even </translation>
    </message>
    <message>
      <source>通讯延迟</source>
      <translation>Delay</translation>
    </message>
    <message>
      <source>修改</source>
      <translation>Write</translation>
    </message>
  </context>
  <context>
    <name>tr::ParameterText</name>
    <message>
      <source>无校验</source>
      <translation>None</translation>
    </message>
    <message>
      <source>奇校验</source>
      <translation>Odd</translation>
    </message>
    <message>
      <source>偶校验</source>
      <translation>Even</translation>
    </message>
  </context>
  <context>
    <name>tr::PortPanel</name>
    <message>
      <source>通讯端口选择</source>
      <translation>Serial port</translation>
    </message>
    <message>
      <source>通讯端口</source>
      <translation>Port</translation>
    </message>
    <message>
      <source>模块地址</source>
      <translation>Address</translation>
    </message>
    <message>
      <source>波特率</source>
      <translation>Baud rate</translation>
    </message>
    <message>
      <source>校验方式</source>
      <translation>Parity</translation>
    </message>
    <message>
      <source>无校验</source>
      <translation>None</translation>
    </message>
    <message>
      <source>奇校验</source>
      <translation>Odd</translation>
    </message>
    <message>
      <source>偶校验</source>
      <translation>Even</translation>
    </message>
    <message>
      <source>打开</source>
      <translation>Open</translation>
    </message>
    <message>
      <source>关闭</source>
      <translation>Close</translation>
    </message>
  </context>
  <context>
    <name>tr::PublishText</name>
    <message>
      <source>MQTT：与服务器的连接中断</source>
      <translation>MQTT: broker connection lost</translation>
    </message>
    <message>
      <source>MQTT：无法连接服务器</source>
      <translation>MQTT: cannot reach the broker</translation>
    </message>
    <message>
      <source>MQTT：服务器拒绝连接</source>
      <translation>MQTT: broker refused</translation>
    </message>
    <message>
      <source>MQTT：无法发布</source>
      <translation>MQTT: cannot publish</translation>
    </message>
  </context>
  <context>
    <name>tr::ReadingPanel</name>
    <message>
      <source>输入测量值</source>
      <translation>Measured</translation>
    </message>
    <message>
      <source>变送值</source>
      <translation>Output</translation>
    </message>
    <message>
      <source>频率</source>
      <translation>Freq</translation>
    </message>
    <message>
      <source>输入类型</source>
      <translation>In type</translation>
    </message>
    <message>
      <source>变送类型</source>
      <translation>Out type</translation>
    </message>
    <message>
      <source>输入上限</source>
      <translation>In high</translation>
    </message>
    <message>
      <source>输入下限</source>
      <translation>In low</translation>
    </message>
    <message>
      <source>R1吸合</source>
      <translation>R1 on</translation>
    </message>
    <message>
      <source>R1释放</source>
      <translation>R1 off</translation>
    </message>
    <message>
      <source>R2吸合</source>
      <translation>R2 on</translation>
    </message>
    <message>
      <source>R2释放</source>
      <translation>R2 off</translation>
    </message>
    <message>
      <source>变送上限</source>
      <translation>Out high</translation>
    </message>
    <message>
      <source>变送下限</source>
      <translation>Out low</translation>
    </message>
    <message>
      <source>滤波级数</source>
      <translation>Filter</translation>
    </message>
    <message>
      <source>小数点</source>
      <translation>Decimals</translation>
    </message>
    <message>
      <source>通讯延迟</source>
      <translation>Delay</translation>
    </message>
    <message>
      <source>真有效值测量</source>
      <translation>True RMS measurement</translation>
    </message>
  </context>
  <context>
    <name>tr::SplashScreen</name>
    <message>
      <source>系统正在初始化数据引擎，请稍后。。。。。。</source>
      <translation>Starting the data engine, please wait......</translation>
    </message>
  </context>
  <context>
    <name>tr::StoreStatus</name>
    <message>
      <source>数据文件夹已被移动，继续写入 %1</source>
      <translation>The data folder was moved; still writing %1</translation>
    </message>
    <message>
      <source>数据库文件已被替换，新记录写入替换后的文件</source>
      <translation>The database file was replaced; new records go into the file put in its place</translation>
    </message>
    <message>
      <source>数据库被锁定</source>
      <translation>Database locked</translation>
    </message>
    <message>
      <source>磁盘已满</source>
      <translation>Disk full</translation>
    </message>
    <message>
      <source>数据库只读</source>
      <translation>Database read-only</translation>
    </message>
    <message>
      <source>无法打开数据库</source>
      <translation>Cannot open the database</translation>
    </message>
    <message>
      <source>打开的文件过多，无法打开数据库</source>
      <translation>Too many open files: cannot open the database</translation>
    </message>
    <message>
      <source>数据库已损坏</source>
      <translation>Database damaged</translation>
    </message>
    <message>
      <source>无法写入数据库</source>
      <translation>Cannot write the database</translation>
    </message>
    <message>
      <source>数据库已损坏，已另存为 %1</source>
      <translation>Database damaged, kept as %1</translation>
    </message>
  </context>
  <context>
    <name>tr::TrafficModel</name>
    <message>
      <source>请求</source>
      <translation>request</translation>
    </message>
    <message>
      <source>应答</source>
      <translation>reply</translation>
    </message>
    <message>
      <source>异常应答 %1</source>
      <translation>exception %1</translation>
    </message>
    <message>
      <source>校验错误</source>
      <translation>CRC error</translation>
    </message>
    <message>
      <source>超时后的应答</source>
      <translation>late reply</translation>
    </message>
    <message>
      <source>未能发出（无设备或连接）</source>
      <translation>not sent (no device or connection)</translation>
    </message>
    <message>
      <source>不符合任何请求</source>
      <translation>fits no request</translation>
    </message>
    <message>
      <source>应答帧不完整</source>
      <translation>cut short</translation>
    </message>
    <message>
      <source>无应答</source>
      <translation>no reply</translation>
    </message>
    <message>
      <source>发送</source>
      <translation>out</translation>
    </message>
    <message>
      <source>接收</source>
      <translation>in</translation>
    </message>
    <message>
      <source>时间</source>
      <translation>Time</translation>
    </message>
    <message>
      <source>方向</source>
      <translation>Dir.</translation>
    </message>
    <message>
      <source>字节</source>
      <translation>Bytes</translation>
    </message>
    <message>
      <source>含义</source>
      <translation>Meaning</translation>
    </message>
    <message>
      <source>仪表</source>
      <translation>Meter</translation>
    </message>
  </context>
  <context>
    <name>tr::TrafficMonitor</name>
    <message>
      <source>通讯监视</source>
      <translation>Traffic monitor</translation>
    </message>
    <message>
      <source>暂停</source>
      <translation>Pause</translation>
    </message>
    <message>
      <source>清除</source>
      <translation>Clear</translation>
    </message>
    <message>
      <source>保存</source>
      <translation>Save</translation>
    </message>
    <message>
      <source>继续</source>
      <translation>Resume</translation>
    </message>
    <message>
      <source>通讯库不能跟踪</source>
      <translation>the link library cannot trace</translation>
    </message>
    <message>
      <source>%1 帧</source>
      <translation>%1 frames</translation>
    </message>
    <message>
      <source>文本文件 (*.txt)</source>
      <translation>Text files (*.txt)</translation>
    </message>
    <message>
      <source>不能写入 %1</source>
      <translation>cannot write %1</translation>
    </message>
  </context>
</TS>
