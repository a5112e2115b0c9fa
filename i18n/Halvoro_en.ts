<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>ChartNavigator</name>
    <message>
        <source>实时</source>
        <translation>Live</translation>
    </message>
</context>
<context>
    <name>ConnectDev</name>
    <message>
        <source>不支持的设备信息格式</source>
        <translation>Unsupported device information format</translation>
    </message>
    <message>
        <source>不是本系列的设备</source>
        <translation>Not a device of this family</translation>
    </message>
    <message>
        <source>Modbus error %1</source>
        <translation>Modbus error %1</translation>
    </message>
    <message>
        <source>地址 %1 的设备已连接</source>
        <translation>The module at address %1 is already connected</translation>
    </message>
    <message>
        <source>此串口已用其他设置打开（%1）</source>
        <translation>This serial port is already open with other settings (%1)</translation>
    </message>
</context>
<context>
    <name>DeviceSession</name>
    <message>
        <source>另一厂家的设备</source>
        <translation>A device of another manufacturer</translation>
    </message>
    <message>
        <source>另一台设备 %1</source>
        <translation>Another device %1</translation>
    </message>
    <message>
        <source>未连接</source>
        <translation>Not connected</translation>
    </message>
    <message>
        <source>正在连接 · %1</source>
        <translation>Connecting · %1</translation>
    </message>
    <message>
        <source>已连接 %1 · %2</source>
        <translation>Connected %1 · %2</translation>
    </message>
    <message>
        <source>连接丢失 · 已停止重试：%1</source>
        <translation>Connection lost · retries stopped: %1</translation>
    </message>
    <message>
        <source>连接丢失</source>
        <translation>Connection lost</translation>
    </message>
    <message>
        <source>连接丢失 · 正在重试（第 %1 次）</source>
        <translation>Connection lost · retrying (attempt %1)</translation>
    </message>
    <message>
        <source>连接丢失 · %1 s 后重试（第 %2 次）</source>
        <translation>Connection lost · retry in %1 s (attempt %2)</translation>
    </message>
</context>
<context>
    <name>DialogChoseConnPort</name>
    <message>
        <source>选择连接的接口</source>
        <translation>Choose the interface</translation>
    </message>
    <message>
        <source>使用串口配置</source>
        <translation>Use a serial port</translation>
    </message>
    <message>
        <source>使用以太网接口配置</source>
        <translation>Use Ethernet</translation>
    </message>
    <message>
        <source>串口</source>
        <translation>Serial port</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>停止位</source>
        <translation>Stop bits</translation>
    </message>
    <message>
        <source>校验位</source>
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
        <source>设备地址</source>
        <translation>Device address</translation>
    </message>
    <message>
        <source>载入默认参数</source>
        <translation>Load defaults</translation>
    </message>
    <message>
        <source>IP地址</source>
        <translation>IP address</translation>
    </message>
    <message>
        <source>断线自动重连</source>
        <translation>Reconnect automatically</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>以太网</source>
        <translation>Ethernet</translation>
    </message>
    <message>
        <source>端口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>DialogSetChart</name>
    <message>
        <source>曲线显示设置</source>
        <translation>Chart settings</translation>
    </message>
    <message>
        <source>横轴显示范围</source>
        <translation>Time axis range</translation>
    </message>
    <message>
        <source>最近指定时间段</source>
        <translation>Recent period</translation>
    </message>
    <message>
        <source>全部时间段</source>
        <translation>Whole period</translation>
    </message>
    <message>
        <source>横轴显示-最近指定时间（秒）</source>
        <translation>Recent period shown (s)</translation>
    </message>
    <message>
        <source>X横轴名称</source>
        <translation>X axis title</translation>
    </message>
    <message>
        <source>时间(S)</source>
        <translation>Time (s)</translation>
    </message>
    <message>
        <source>Y纵轴名称</source>
        <translation>Y axis title</translation>
    </message>
    <message>
        <source>采集值</source>
        <translation>Value</translation>
    </message>
    <message>
        <source>图标标题</source>
        <translation>Chart title</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>GroupBox</source>
        <translation>GroupBox</translation>
    </message>
    <message>
        <source>开始显示曲线后的相对时间</source>
        <translation>Time since the chart started</translation>
    </message>
    <message>
        <source>日历时间</source>
        <translation>Clock time</translation>
    </message>
    <message>
        <source>否</source>
        <translation>No</translation>
    </message>
    <message>
        <source>是</source>
        <translation>Yes</translation>
    </message>
</context>
<context>
    <name>ExcelXlsxBase</name>
    <message>
        <source>wopa</source>
        <translation>wopa</translation>
    </message>
</context>
<context>
    <name>ImageExport</name>
    <message>
        <source>文件名没有图片格式的后缀</source>
        <translation>The file name has no image format suffix</translation>
    </message>
    <message>
        <source>不支持的图片格式“%1”</source>
        <translation>Unsupported image format &quot;%1&quot;</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Halvoro</source>
        <translation>Halvoro</translation>
    </message>
    <message>
        <source>连接设备</source>
        <translation>Connect device</translation>
    </message>
    <message>
        <source>数据存储</source>
        <translation>Recording</translation>
    </message>
    <message>
        <source>保存数据到文件</source>
        <translation>Save data to file</translation>
    </message>
    <message>
        <source>存储间隔(秒)</source>
        <translation>Interval (s)</translation>
    </message>
    <message>
        <source>打开数据存储文件夹</source>
        <translation>Open data folder</translation>
    </message>
    <message>
        <source>曲线设置</source>
        <translation>Chart</translation>
    </message>
    <message>
        <source>Y轴最大值</source>
        <translation>Y maximum</translation>
    </message>
    <message>
        <source>Y轴最小值</source>
        <translation>Y minimum</translation>
    </message>
    <message>
        <source>Y轴自动</source>
        <translation>Auto Y range</translation>
    </message>
    <message>
        <source>导出到图片</source>
        <translation>Export image</translation>
    </message>
    <message>
        <source>更多 设置</source>
        <translation>More settings</translation>
    </message>
    <message>
        <source>连接设备失败</source>
        <translation>Connection failed</translation>
    </message>
    <message>
        <source>没有收到这响应，请检查通信线路和通信参数。</source>
        <translation>No response received. Please check the line and the communication settings.</translation>
    </message>
    <message>
        <source>关闭设备连接</source>
        <translation>Disconnect device</translation>
    </message>
    <message>
        <source>连接丢失</source>
        <translation>Connection lost</translation>
    </message>
    <message>
        <source>没有收到这响应，请检查通信线路，并关闭后重新连接。</source>
        <translation>No response received. Please check the line, then disconnect and connect again.</translation>
    </message>
    <message>
        <source>请选择保存数据的文件夹</source>
        <translation>Choose the folder for the recorded data</translation>
    </message>
    <message>
        <source>打开存储目录失败</source>
        <translation>Cannot open the data folder</translation>
    </message>
    <message>
        <source>没有数据被存储。</source>
        <translation>No data has been recorded.</translation>
    </message>
    <message>
        <source>指定的纵轴数据范围错误</source>
        <translation>Invalid Y axis range</translation>
    </message>
    <message>
        <source>纵轴的数据范围最小值需小于最大值</source>
        <translation>The Y axis minimum must be less than the maximum.</translation>
    </message>
    <message>
        <source>重新连接失败</source>
        <translation>Reconnection failed</translation>
    </message>
    <message>
        <source>重新连接后应答的是另一台设备%1，已停止自动重连。请关闭后重新连接。</source>
        <translation>After reconnecting, another device%1 answered; automatic reconnection has stopped. Please disconnect and connect again.</translation>
    </message>
    <message>
        <source>数据存储失败</source>
        <translation>Saving data failed</translation>
    </message>
    <message>
        <source>无法保存数据文件：%1
文件夹：%2
原因：%3
未保存的数据会保留，待保存成功后写入。</source>
        <translation>Cannot save the data file: %1
Folder: %2
Reason: %3
The unsaved data is kept and will be written once saving succeeds.</translation>
    </message>
    <message>
        <source>导出图片失败</source>
        <translation>Image export failed</translation>
    </message>
    <message>
        <source>图片未能保存到 %1</source>
        <translation>The image could not be saved to %1</translation>
    </message>
    <message>
        <source>图片 (*.png)</source>
        <translation>Images (*.png)</translation>
    </message>
    <message>
        <source>图片已导出：%1</source>
        <translation>Image exported: %1</translation>
    </message>
    <message>
        <source>文件格式</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>Excel（文本，兼容）</source>
        <translation>Excel (text)</translation>
    </message>
    <message>
        <source>Excel（数值）</source>
        <translation>Excel (numbers)</translation>
    </message>
    <message>
        <source>CSV</source>
        <translation>CSV</translation>
    </message>
    <message>
        <source>打开记录…</source>
        <translation>Review…</translation>
    </message>
    <message>
        <source>打开文件…</source>
        <translation>Open file…</translation>
    </message>
    <message>
        <source>打开文件夹…</source>
        <translation>Open folder…</translation>
    </message>
    <message>
        <source>记录文件 (*.xlsx *.csv)</source>
        <translation>Record files (*.xlsx *.csv)</translation>
    </message>
    <message>
        <source>添加设备</source>
        <translation>Add device</translation>
    </message>
    <message>
        <source>正在自动重连，连接恢复后此提示自动关闭。</source>
        <translation>Reconnecting automatically; this message closes itself once the connection is back.</translation>
    </message>
</context>
<context>
    <name>ModbusLink</name>
    <message>
        <source>The connection was closed.</source>
        <translation>The connection was closed.</translation>
    </message>
    <message>
        <source>Device not connected.</source>
        <translation>Device not connected.</translation>
    </message>
    <message>
        <source>A request is still awaited.</source>
        <translation>A request is still awaited.</translation>
    </message>
    <message>
        <source>Modbus has no request for this.</source>
        <translation>Modbus has no request for this.</translation>
    </message>
    <message>
        <source>Request timeout.</source>
        <translation>Request timeout.</translation>
    </message>
</context>
<context>
    <name>ModbusPort</name>
    <message>
        <source>rwFinishCb:ReplyAbortedError</source>
        <translation>rwFinishCb:ReplyAbortedError</translation>
    </message>
    <message>
        <source>No reply within %1 ms.</source>
        <translation>No reply within %1 ms.</translation>
    </message>
    <message>
        <source>The request could not be sent.</source>
        <translation>The request could not be sent.</translation>
    </message>
    <message>
        <source>Modbus exception %1 to function %2.</source>
        <translation>Modbus exception %1 to function %2.</translation>
    </message>
    <message>
        <source>The reply does not match the request: function %1 answers function %2.</source>
        <translation>The reply does not match the request: function %1 answers function %2.</translation>
    </message>
    <message>
        <source>The reply&apos;s byte count disagrees with its %1 bytes.</source>
        <translation>The reply&apos;s byte count disagrees with its %1 bytes.</translation>
    </message>
    <message>
        <source>The reply does not match the request: another write echoed.</source>
        <translation>The reply does not match the request: another write echoed.</translation>
    </message>
    <message>
        <source>The reply does not match the request: %1 bytes for %2 values.</source>
        <translation>The reply does not match the request: %1 bytes for %2 values.</translation>
    </message>
    <message>
        <source>MBAP length %1 is no frame.</source>
        <translation>MBAP length %1 is no frame.</translation>
    </message>
    <message>
        <source>MBAP length %1 disagrees with a PDU of %2 bytes.</source>
        <translation>MBAP length %1 disagrees with a PDU of %2 bytes.</translation>
    </message>
</context>
<context>
    <name>ModbusTcpLink</name>
    <message>
        <source>Invalid host address or port.</source>
        <translation>Invalid host address or port.</translation>
    </message>
    <message>
        <source>Transaction id %1 answers no request of this link.</source>
        <translation>Transaction id %1 answers no request of this link.</translation>
    </message>
    <message>
        <source>Protocol id %1 is not Modbus.</source>
        <translation>Protocol id %1 is not Modbus.</translation>
    </message>
    <message>
        <source>Unit id %1 answers a request to unit %2.</source>
        <translation>Unit id %1 answers a request to unit %2.</translation>
    </message>
</context>
<context>
    <name>RecordLoader</name>
    <message>
        <source> 等 %1 个文件</source>
        <translation> and others, %1 files</translation>
    </message>
    <message>
        <source>通道数与同一系列的其他文件不同</source>
        <translation>its channel count differs from the other files of the series</translation>
    </message>
</context>
<context>
    <name>RecordReader</name>
    <message>
        <source>不是 Halvoro 的记录格式</source>
        <translation>not a Halvoro record layout</translation>
    </message>
    <message>
        <source>第 %1 行的时间无法识别</source>
        <translation>the time in row %1 cannot be read</translation>
    </message>
    <message>
        <source>文件被截断（第 %1 行不完整）</source>
        <translation>the file is cut short (row %1 is incomplete)</translation>
    </message>
    <message>
        <source>不是完整的 zip 文件（损坏或被截断）</source>
        <translation>not a whole zip file (damaged or cut short)</translation>
    </message>
    <message>
        <source>不是 Excel 工作簿</source>
        <translation>not an Excel workbook</translation>
    </message>
    <message>
        <source>工作簿中没有工作表“%1”</source>
        <translation>the workbook has no sheet &quot;%1&quot;</translation>
    </message>
    <message>
        <source>共享字符串损坏</source>
        <translation>the shared strings are damaged</translation>
    </message>
    <message>
        <source>工作表无法读取</source>
        <translation>the sheet cannot be read</translation>
    </message>
    <message>
        <source>工作表损坏或被截断（第 %1 行之后）</source>
        <translation>the sheet is damaged or cut short (after row %1)</translation>
    </message>
</context>
<context>
    <name>RecordRunner</name>
    <message>
        <source>保存失败：%1（文件夹 %2）：%3</source>
        <translation>Saving failed: %1 (folder %2): %3</translation>
    </message>
    <message>
        <source>未能保存的 %1 行已写入 %2</source>
        <translation>%1 unsaved rows written to %2</translation>
    </message>
    <message>
        <source>连接丢失，未启用自动重连，记录结束。</source>
        <translation>Connection lost and automatic reconnect is off; recording ends.</translation>
    </message>
    <message>
        <source>已重新连接：%1</source>
        <translation>Reconnected: %1</translation>
    </message>
    <message>
        <source>重新连接后应答的是另一台设备%1，记录结束。</source>
        <translation>Another module%1 answered after reconnecting; recording ends.</translation>
    </message>
    <message>
        <source>无法创建文件夹 %1</source>
        <translation>Cannot create the folder %1</translation>
    </message>
    <message>
        <source>无法识别设备：%1</source>
        <translation>Cannot identify the module: %1</translation>
    </message>
    <message>
        <source>%1 行数据无法写入任何文件夹，已丢失：%2</source>
        <translation>%1 rows could be written to no folder and are lost: %2</translation>
    </message>
    <message>
        <source>连接丢失，未启用自动重连，不再记录此模块：%1</source>
        <translation>Connection lost and automatic reconnect is off; no longer recording this module: %1</translation>
    </message>
    <message>
        <source>重新连接后应答的是另一台设备%1，不再记录此模块：%2</source>
        <translation>Another module%1 answered after reconnecting; no longer recording this module: %2</translation>
    </message>
    <message>
        <source>无响应 · %1 s</source>
        <translation>No response · %1 s</translation>
    </message>
    <message>
        <source>系统曾推迟唤醒采样，最多 %1 毫秒：其间相邻两行的间隔相应变长</source>
        <translation>The system woke the sampler up to %1 ms late: rows lie that much further apart there</translation>
    </message>
</context>
<context>
    <name>RecordService</name>
    <message>
        <source>已删除超过 %1 天的记录文件：%2</source>
        <translation>Deleted a record file older than %1 days: %2</translation>
    </message>
    <message>
        <source>无法删除过期的记录文件：%1</source>
        <translation>Cannot delete an expired record file: %1</translation>
    </message>
    <message>
        <source>无法写入状态文件 %1：%2</source>
        <translation>Cannot write the status file %1: %2</translation>
    </message>
</context>
<context>
    <name>RecordStatus</name>
    <message>
        <source>未能保存的 %1 行已写入 %2</source>
        <translation>%1 unsaved rows written to %2</translation>
    </message>
    <message>
        <source>保存失败：%1（%2）</source>
        <translation>Saving failed: %1 (%2)</translation>
    </message>
    <message>
        <source>正在记录 · 尚未保存</source>
        <translation>Recording · not saved yet</translation>
    </message>
    <message>
        <source>正在记录 %1 · 已采集 %2 行 · 已保存 %3 行 · 最后保存 %4</source>
        <translation>Recording %1 · rows sampled: %2 · rows saved: %3 · last saved %4</translation>
    </message>
    <message>
        <source>正在记录 %1 个文件，最新 %2 · 已采集 %3 行 · 已保存 %4 行 · 最后保存 %5</source>
        <translation>Recording %1 files, latest %2 · rows sampled: %3 · rows saved: %4 · last saved %5</translation>
    </message>
</context>
<context>
    <name>ReviewWindow</name>
    <message>
        <source>整个时段</source>
        <translation>Whole period</translation>
    </message>
    <message>
        <source>Y轴自动</source>
        <translation>Auto Y axis</translation>
    </message>
    <message>
        <source>显示数字量输入</source>
        <translation>Show digital inputs</translation>
    </message>
    <message>
        <source>导出图片</source>
        <translation>Export image</translation>
    </message>
    <message>
        <source>打开记录</source>
        <translation>Open recording</translation>
    </message>
    <message>
        <source>%1 中没有 Halvoro 的记录文件。</source>
        <translation>%1 holds no Halvoro record file.</translation>
    </message>
    <message>
        <source>记录回看</source>
        <translation>Recording review</translation>
    </message>
    <message>
        <source>正在读取记录</source>
        <translation>Reading the recording</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>已读取 %1 / %2 个文件 · %3 行</source>
        <translation>Read %1 of %2 files · %3 rows</translation>
    </message>
    <message>
        <source>自 %1 起 · %2 个文件 · %3 行</source>
        <translation>From %1 · %2 files · %3 rows</translation>
    </message>
    <message>
        <source>部分文件无法读取</source>
        <translation>Some files could not be read</translation>
    </message>
    <message>
        <source>以下文件未能完整读取，其余文件已打开：
%1</source>
        <translation>These files could not be read whole; the others are open:
%1</translation>
    </message>
    <message>
        <source>PNG 图片 (*.png)</source>
        <translation>PNG images (*.png)</translation>
    </message>
    <message>
        <source>导出图片失败</source>
        <translation>Image export failed</translation>
    </message>
    <message>
        <source>图片未能保存到 %1</source>
        <translation>The image could not be saved to %1</translation>
    </message>
</context>
<context>
    <name>SQTreeView</name>
    <message>
        <source>通道号</source>
        <translation>Ch.</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>Value</translation>
    </message>
    <message>
        <source>最后更新 %1</source>
        <translation>Last update %1</translation>
    </message>
    <message>
        <source>10 分钟无变化</source>
        <translation>Unchanged for 10 minutes</translation>
    </message>
    <message>
        <source>关闭此设备</source>
        <translation>Close this device</translation>
    </message>
</context>
<context>
    <name>StatusLine</name>
    <message>
        <source>无响应 · %1 s</source>
        <translation>No response · %1 s</translation>
    </message>
    <message>
        <source>已重新连接 · 中断 %1 s</source>
        <translation>Reconnected · outage %1 s</translation>
    </message>
    <message>
        <source>%1 个模块全部连接丢失</source>
        <translation>All %1 modules: connection lost</translation>
    </message>
    <message>
        <source>已连接 %1 个模块</source>
        <translation>Connected: %1 modules</translation>
    </message>
    <message>
        <source> · %1 个连接丢失</source>
        <translation> · %1 lost</translation>
    </message>
    <message>
        <source> · %1 个无响应</source>
        <translation> · %1 not responding</translation>
    </message>
    <message>
        <source> · %1 个正在连接</source>
        <translation> · %1 connecting</translation>
    </message>
</context>
<context>
    <name>StoreDamRealData</name>
    <message>
        <source>超时</source>
        <translation>超时</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>数据存储失败</source>
        <translation>Saving data failed</translation>
    </message>
    <message>
        <source>记录文件夹无法写入，未保存的数据已写入：
%1</source>
        <translation>The recording folder could not be written; the unsaved rows were written to:
%1</translation>
    </message>
    <message>
        <source>数据丢失</source>
        <translation>Data lost</translation>
    </message>
    <message>
        <source>%1 行数据无法写入记录文件夹、主目录或临时文件夹，已丢失。
%2</source>
        <translation>%1 rows could be written neither to the recording folder nor to the home or temporary folder, and are lost.
%2</translation>
    </message>
</context>
</TS>
