<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja">
<context>
    <name>About</name>
    <message>
        <source>バージョン情報</source>
        <translation>About</translation>
    </message>
    <message>
        <source>TCP/IP通信デバッガ</source>
        <translation>TCP/IP communication debugger</translation>
    </message>
</context>
<context>
    <name>Box</name>
    <message>
        <source>はい(&amp;Y)</source>
        <translation>&amp;Yes</translation>
    </message>
    <message>
        <source>いいえ(&amp;N)</source>
        <translation>&amp;No</translation>
    </message>
    <message>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>適用</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>破棄</source>
        <translation>Discard</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>[IPv6アドレス]:PORT の形で指定してください: %1</source>
        <translation>Give it as [IPv6 address]:PORT: %1</translation>
    </message>
    <message>
        <source>HOST:PORT の形で指定してください: %1</source>
        <translation>Give it as HOST:PORT: %1</translation>
    </message>
    <message>
        <source>IPv6アドレスは [ ] で囲んでください: %1</source>
        <translation>Put an IPv6 address in brackets [ ]: %1</translation>
    </message>
    <message>
        <source>--headless には --server PORT か --client HOST:PORT が必要です</source>
        <translation>--headless needs --server PORT or --client HOST:PORT</translation>
    </message>
    <message>
        <source>ポート番号が正しくありません: 0 (1～65535)</source>
        <translation>Bad port number: 0 (1-65535)</translation>
    </message>
    <message>
        <source>--log - と --pcap - は一緒に指定できません（どちらも標準出力です）</source>
        <translation>--log - and --pcap - cannot be given together (both are standard output)</translation>
    </message>
    <message>
        <source>%1 は --headless と一緒に指定してください</source>
        <translation>%1 needs --headless</translation>
    </message>
    <message>
        <source>%1 の値がありません</source>
        <translation>%1 has no value</translation>
    </message>
    <message>
        <source>言語が正しくありません: %1 (ja, en)</source>
        <translation>Bad language: %1 (ja, en)</translation>
    </message>
    <message>
        <source>%1 は一つだけ指定してください</source>
        <translation>Give %1 only once</translation>
    </message>
    <message>
        <source>--send のページが正しくありません: %1 (data, random, sine, linear, trigger)</source>
        <translation>Bad --send page: %1 (data, random, sine, linear, trigger)</translation>
    </message>
    <message>
        <source>チャンネル数が正しくありません: %1 (1～1000)</source>
        <translation>Bad channel count: %1 (1-1000)</translation>
    </message>
    <message>
        <source>--duration の秒数が正しくありません: %1</source>
        <translation>Bad --duration seconds: %1</translation>
    </message>
    <message>
        <source>キャプチャの上限が正しくありません: %1 (1～65536)</source>
        <translation>Bad capture limit: %1 (1-65536)</translation>
    </message>
    <message>
        <source>受信バッファの上限が正しくありません: %1 (1～65536)</source>
        <translation>Bad receive buffer limit: %1 (1-65536)</translation>
    </message>
    <message>
        <source>不明なオプションです: %1</source>
        <translation>Unknown option: %1</translation>
    </message>
    <message>
        <source>--server と --client はどちらか一つだけ指定してください</source>
        <translation>Give either --server or --client, not both</translation>
    </message>
    <message>
        <source>ポート番号が正しくありません: %1 (1～65535)</source>
        <translation>Bad port number: %1 (1-65535)</translation>
    </message>
    <message>
        <source>待受アドレスが正しくありません: %1</source>
        <translation>Bad listen address: %1</translation>
    </message>
    <message>
        <source>使い方: quarlen [--project FILE] [--script FILE] [--udp] [--server [ADDR:]PORT | --client HOST:PORT]</source>
        <translation>Usage: quarlen [--project FILE] [--script FILE] [--udp] [--server [ADDR:]PORT | --client HOST:PORT]</translation>
    </message>
    <message>
        <source>  --project FILE      プロジェクトファイルFILEを読み込んで起動します</source>
        <translation>  --project FILE      start with the project file FILE loaded</translation>
    </message>
    <message>
        <source>  --script FILE       デバイススクリプト (.lua) FILEをプロジェクトのスクリプトの代わりに使います</source>
        <translation>  --script FILE       use the device script (.lua) FILE instead of the project&apos;s script</translation>
    </message>
    <message>
        <source>  --server [ADDR:]PORT サーバモードでPORTを待ち受けて起動します</source>
        <translation>  --server [ADDR:]PORT start in server mode, listening on PORT</translation>
    </message>
    <message>
        <source>                      (ADDR: 待受アドレス、既定はすべてのアドレス)</source>
        <translation>                      (ADDR: the listen address; by default every address)</translation>
    </message>
    <message>
        <source>  --client HOST:PORT  クライアントモードでHOSTのPORTに接続して起動します</source>
        <translation>  --client HOST:PORT  start in client mode, connecting to PORT on HOST</translation>
    </message>
    <message>
        <source>                      (IPv6アドレスは [::1]:PORT のように [ ] で囲みます)</source>
        <translation>                      (an IPv6 address goes in brackets, as [::1]:PORT)</translation>
    </message>
    <message>
        <source>  --udp               TCPの代わりにUDPで通信します（--headless でも使えます）</source>
        <translation>  --udp               use UDP instead of TCP (also with --headless)</translation>
    </message>
    <message>
        <source>  --tls               TLSで通信します（どちらのモードでも、--headless でも。--udp とは一緒に使えません）</source>
        <translation>  --tls               speak TLS (in either mode, also with --headless; not with --udp)</translation>
    </message>
    <message>
        <source>  --cert FILE         自分の証明書 (PEM)。サーバモードで省略すると自己署名の証明書を使います</source>
        <translation>  --cert FILE         our certificate (PEM); a server without it uses a self-signed certificate</translation>
    </message>
    <message>
        <source>  --key FILE          秘密鍵 (PEM)。--cert と一緒に指定します</source>
        <translation>  --key FILE          the private key (PEM), given with --cert</translation>
    </message>
    <message>
        <source>  --ca FILE           信頼する証明書 (PEM)。クライアントモードはシステムの代わりに、</source>
        <translation>  --ca FILE           the certificates trusted (PEM): a client trusts them instead of the system&apos;s,</translation>
    </message>
    <message>
        <source>                      サーバモードはクライアント証明書を求めて検証します</source>
        <translation>                      a server asks its clients for certificates and checks them</translation>
    </message>
    <message>
        <source>  --insecure          クライアントモードでサーバの証明書を検証しません</source>
        <translation>  --insecure          client mode: do not check the server&apos;s certificate</translation>
    </message>
    <message>
        <source>  --buffer-limit MIB  受信データを保持する上限 (全チャンネル合計 1～65536 MiB、既定値 1024、</source>
        <translation>  --buffer-limit MIB  the received data kept (all channels together, 1-65536 MiB, default 1024;</translation>
    </message>
    <message>
        <source>                      超えると最も大きいチャンネルの古いデータから削除。--headless でも使えます)</source>
        <translation>                      past it the largest channel&apos;s oldest data goes first; also with --headless)</translation>
    </message>
    <message>
        <source>  --lang LANG         表示の言語: ja 日本語、en 英語 (既定は環境設定の選択、なければ ja)</source>
        <translation>  --lang LANG         the language of the texts: ja Japanese, en English (default: the preferences&apos; choice, else ja)</translation>
    </message>
    <message>
        <source>  --help              この説明を表示します</source>
        <translation>  --help              print this help</translation>
    </message>
    <message>
        <source>--project と --server/--client を両方指定すると、読み込んでから接続します</source>
        <translation>With --project and --server/--client, the project is loaded first, then the connection starts</translation>
    </message>
    <message>
        <source>使い方: quarlen --headless [--project FILE] [--script FILE] (--server [ADDR:]PORT | --client HOST:PORT) [OPTION...]</source>
        <translation>Usage: quarlen --headless [--project FILE] [--script FILE] (--server [ADDR:]PORT | --client HOST:PORT) [OPTION...]</translation>
    </message>
    <message>
        <source>  --headless          ウインドウを開かずに動作します（ディスプレイ不要）</source>
        <translation>  --headless          run without a window (no display needed)</translation>
    </message>
    <message>
        <source>  --send PAGE         接続したらPAGEのカスタム送信を開始します</source>
        <translation>  --send PAGE         start the custom send page PAGE once connected</translation>
    </message>
    <message>
        <source>                      (data, random, sine, linear, trigger)</source>
        <translation>                      (data, random, sine, linear, trigger)</translation>
    </message>
    <message>
        <source>  --channels N        チャンネル数 (1～1000、既定値はプロジェクトの値、なければ 32)</source>
        <translation>  --channels N        the channel count (1-1000; default the project&apos;s, else 32)</translation>
    </message>
    <message>
        <source>  --duration SECONDS  SECONDS秒後に終了します（既定: SIGINT/SIGTERMまで）</source>
        <translation>  --duration SECONDS  end after SECONDS seconds (default: at SIGINT/SIGTERM)</translation>
    </message>
    <message>
        <source>  --log FILE          通信ログをCSVでFILEに書きます (- は標準出力)</source>
        <translation>  --log FILE          write the communication log to FILE as CSV (- standard output)</translation>
    </message>
    <message>
        <source>  --pcap FILE         送受信をpcapng形式でFILEに書きます (パスごとに書き出し、- は標準出力)</source>
        <translation>  --pcap FILE         write what is received and sent to FILE as pcapng (every pass; - standard output)</translation>
    </message>
    <message>
        <source>  --capture-limit MIB 保持するキャプチャの上限 (1～65536 MiB、既定値 64、超えると古い記録から削除)</source>
        <translation>  --capture-limit MIB the capture kept (1-65536 MiB, default 64; past it the oldest records go)</translation>
    </message>
    <message>
        <source>  --save DIR          終了時に受信データをDIRに書きます</source>
        <translation>  --save DIR          write the received data into DIR at the end</translation>
    </message>
    <message>
        <source>                      (サーバモード chNNN.bin、クライアントモード client.bin)</source>
        <translation>                      (server mode chNNN.bin, client mode client.bin)</translation>
    </message>
    <message>
        <source>--headless の --server 0 は空いているポートで待ち受けます（標準エラーに表示）</source>
        <translation>--headless with --server 0 listens on a free port (told on standard error)</translation>
    </message>
    <message>
        <source>終了時は届いているデータを読み取ってから (最大5秒) 接続を閉じ、--save を書きます</source>
        <translation>At the end, what has arrived is read (at most 5 seconds), then the connections close and --save is written</translation>
    </message>
    <message>
        <source>終了コード: 0 正常 (SIGINT/SIGTERM/--duration), 1 --save の書き込み失敗, 2 引数の誤り,</source>
        <translation>Exit status: 0 normal (SIGINT/SIGTERM/--duration), 1 --save could not be written, 2 bad arguments,</translation>
    </message>
    <message>
        <source>  3 待ち受け・接続の失敗 (クライアントモードのTLSハンドシェイク失敗を含む), 4 プロジェクトファイルの誤り (読めない、形式違い、256MiB超)</source>
        <translation>  3 listening or connecting failed (a client&apos;s failed TLS handshake too), 4 a bad project file (unreadable, no project, past 256 MiB)</translation>
    </message>
    <message>
        <source>  またはスクリプトの誤り (読めない、コンパイルできない、最初の実行の失敗),</source>
        <translation>  or a bad script (unreadable, does not compile, its first run failed),</translation>
    </message>
    <message>
        <source>  5 サーバからの切断, 6 --log・--pcap の書き込み失敗 (0・1・5より優先), 7 予期しないエラー</source>
        <translation>  5 the server closed the connection, 6 --log or --pcap could not be written (over 0, 1 and 5), 7 an unexpected error</translation>
    </message>
</context>
<context>
    <name>CustomSend</name>
    <message>
        <source>送信データからコピー</source>
        <translation>Copy from send data</translation>
    </message>
    <message>
        <source>受信データからコピー</source>
        <translation>Copy from received data</translation>
    </message>
    <message>
        <source>送信データへコピー</source>
        <translation>Copy to send data</translation>
    </message>
    <message>
        <source>受信データへコピー</source>
        <translation>Copy to received data</translation>
    </message>
    <message>
        <source>カスタム送信ウインドウ</source>
        <translation>Custom send</translation>
    </message>
    <message>
        <source>データ送信</source>
        <translation>Data</translation>
    </message>
    <message>
        <source>ランダム送信</source>
        <translation>Random</translation>
    </message>
    <message>
        <source>サイン波送信</source>
        <translation>Sine</translation>
    </message>
    <message>
        <source>リニア送信</source>
        <translation>Linear</translation>
    </message>
    <message>
        <source>トリガー送信</source>
        <translation>Trigger</translation>
    </message>
    <message>
        <source>送信間隔</source>
        <translation>Interval</translation>
    </message>
    <message>
        <source>繰り返し</source>
        <translation>Repeat</translation>
    </message>
    <message>
        <source>送信開始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>反転して繰り返す</source>
        <translation>Back and forth</translation>
    </message>
    <message>
        <source>ページを追加</source>
        <translation>Add page</translation>
    </message>
    <message>
        <source>ページを削除</source>
        <translation>Remove page</translation>
    </message>
    <message>
        <source>有効</source>
        <translation>Enabled</translation>
    </message>
    <message>
        <source>トリガー</source>
        <translation>Trigger</translation>
    </message>
    <message>
        <source>送信データ</source>
        <translation>Send data</translation>
    </message>
    <message>
        <source>送信停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>最大値</source>
        <translation>Maximum</translation>
    </message>
    <message>
        <source>最小値</source>
        <translation>Minimum</translation>
    </message>
    <message>
        <source>最大幅</source>
        <translation>Amplitude</translation>
    </message>
    <message>
        <source>基準値</source>
        <translation>Base</translation>
    </message>
    <message>
        <source>ステップ</source>
        <translation>Step</translation>
    </message>
    <message>
        <source>目標値</source>
        <translation>Target</translation>
    </message>
    <message>
        <source>%1 バイト</source>
        <translation>%1 bytes</translation>
    </message>
    <message>
        <source>トリガーページが多すぎるため読み込めません（%1ページ、上限%2ページ）</source>
        <translation>Too many trigger pages to load (%1 pages, at most %2)</translation>
    </message>
    <message>
        <source>トリガーページは%1ページまでです</source>
        <translation>At most %1 trigger pages</translation>
    </message>
</context>
<context>
    <name>DataFile</name>
    <message>
        <source>ファイル&apos;%1&apos;は大きすぎるため読み込めません。
</source>
        <translation>The file &apos;%1&apos; is too large to load.
</translation>
    </message>
    <message>
        <source>表示形式「%2」で読み込めるのは %3 バイトまでです。</source>
        <translation>In the view mode &quot;%2&quot; at most %3 bytes can be loaded.</translation>
    </message>
</context>
<context>
    <name>DataWindows</name>
    <message>
        <source>受信ウインドウ</source>
        <translation>Receive window</translation>
    </message>
    <message>
        <source>受信データ</source>
        <translation>Received data</translation>
    </message>
    <message>
        <source>データクリア</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>送信ウインドウ</source>
        <translation>Send window</translation>
    </message>
    <message>
        <source>送信データ</source>
        <translation>Send data</translation>
    </message>
    <message>
        <source>送信</source>
        <translation>Send</translation>
    </message>
</context>
<context>
    <name>Editors</name>
    <message>
        <source>コピー</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>すべて選択</source>
        <translation>Select all</translation>
    </message>
    <message>
        <source>元に戻す(&amp;U)</source>
        <translation>&amp;Undo</translation>
    </message>
    <message>
        <source>やり直す(&amp;R)</source>
        <translation>&amp;Redo</translation>
    </message>
    <message>
        <source>切り取り(&amp;T)</source>
        <translation>Cu&amp;t</translation>
    </message>
    <message>
        <source>コピー(&amp;C)</source>
        <translation>&amp;Copy</translation>
    </message>
    <message>
        <source>貼り付け(&amp;P)</source>
        <translation>&amp;Paste</translation>
    </message>
    <message>
        <source>削除</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>すべてを選択</source>
        <translation>Select all</translation>
    </message>
</context>
<context>
    <name>Engine</name>
    <message>
        <source>受信データ:CH%1</source>
        <translation>Received data: CH%1</translation>
    </message>
    <message>
        <source>受信データ</source>
        <translation>Received data</translation>
    </message>
    <message>
        <source>（上限により古い%1バイトを削除）</source>
        <translation> (%1 old bytes dropped by the limit)</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>TLSのハンドシェイクに失敗しました
</source>
        <translation>The TLS handshake failed
</translation>
    </message>
    <message>
        <source>受信：%1バイト</source>
        <translation>Received: %1 bytes</translation>
    </message>
    <message>
        <source>接続中</source>
        <translation>Dialing</translation>
    </message>
    <message>
        <source>接続</source>
        <translation>Online</translation>
    </message>
    <message>
        <source>切断</source>
        <translation>Offline</translation>
    </message>
    <message>
        <source>TLSエラー</source>
        <translation>TLS error</translation>
    </message>
    <message>
        <source>最大チャンネル以上の接続要求がありました
&quot;</source>
        <translation>A client asked to connect past the maximum channel count
&quot;</translation>
    </message>
    <message>
        <source>接続数:%1</source>
        <translation>Connections: %1</translation>
    </message>
    <message>
        <source>全チャンネルが使用中のため、接続要求を空きができるまで待たせています</source>
        <translation>Every channel is taken: the connection requests wait until one is free</translation>
    </message>
    <message>
        <source>サーバから切断されました</source>
        <translation>The server closed the connection</translation>
    </message>
    <message>
        <source>接続数:</source>
        <translation>Connections:</translation>
    </message>
    <message>
        <source>カスタム送信でエラーが発生しました
ケーブルを確認してください</source>
        <translation>The custom send failed
Please check the cable</translation>
    </message>
    <message>
        <source>ch%1の接続で通信エラーが発生しました
ケーブルを確認してください</source>
        <translation>Communication failed on the connection of ch%1
Please check the cable</translation>
    </message>
    <message>
        <source>通信エラーが発生しました
ケーブルを確認してください</source>
        <translation>Communication failed
Please check the cable</translation>
    </message>
    <message>
        <source>通信エラー</source>
        <translation>Communication error</translation>
    </message>
    <message>
        <source>データスルーで通信エラーが発生しました
%1</source>
        <translation>Communication failed on the pass-through
%1</translation>
    </message>
    <message>
        <source>%1 エラー%2件</source>
        <translation>%1 %2 errors</translation>
    </message>
    <message>
        <source>データスルー[%1][%2]</source>
        <translation>Pass-through[%1][%2]</translation>
    </message>
    <message>
        <source>送信データが1データグラムに収まりません（最大%1バイト）
%2バイトのデータは送信しませんでした</source>
        <translation>The send data does not fit one datagram (at most %1 bytes)
%2 bytes of data were not sent</translation>
    </message>
    <message>
        <source>受信バッファあふれ %1個</source>
        <translation>receive buffer overflow %1</translation>
    </message>
    <message>
        <source>チャンネル不足 %1個</source>
        <translation>no free channel %1</translation>
    </message>
    <message>
        <source>破棄したデータグラム: </source>
        <translation>Datagrams dropped: </translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>受信データが上限(%1MiB)に達したため、古いデータから削除しています</source>
        <translation>Received data reached its limit (%1 MiB); the oldest data is being deleted</translation>
    </message>
    <message>
        <source>キャプチャが上限(%1MiB)に達したため、古い記録から削除しています</source>
        <translation>The capture reached its limit (%1 MiB); the oldest records are being deleted</translation>
    </message>
    <message>
        <source>スクリプトを外しました</source>
        <translation>Script removed</translation>
    </message>
    <message>
        <source>
適用していません（前のスクリプトが動いています）</source>
        <translation>
Not applied (the previous script is still running)</translation>
    </message>
    <message>
        <source>スクリプトを適用しました</source>
        <translation>Script applied</translation>
    </message>
    <message>
        <source>スクリプトを適用しました（デバイスの表と接続ごとの状態は引き継ぎました）</source>
        <translation>Script applied (the device tables and each connection&apos;s state were kept)</translation>
    </message>
    <message>
        <source>スクリプトファイル&apos;%1&apos;を読み込めません</source>
        <translation>Cannot read the script file &apos;%1&apos;</translation>
    </message>
    <message>
        <source>スクリプトファイル&apos;%1&apos;が大きすぎます（最大%2 MiB）</source>
        <translation>The script file &apos;%1&apos; is too large (at most %2 MiB)</translation>
    </message>
    <message>
        <source>ハンドシェイク失敗: </source>
        <translation>Handshake failed: </translation>
    </message>
    <message>
        <source>ハンドシェイク完了 %1 %2</source>
        <translation>Handshake complete %1 %2</translation>
    </message>
    <message>
        <source> / 証明書は検証していません</source>
        <translation> / certificate not verified</translation>
    </message>
    <message>
        <source> / 検証済み</source>
        <translation> / verified</translation>
    </message>
    <message>
        <source> / 証明書 %1 / 発行者 %2 / 有効期間 %3～%4 / SHA-256 %5</source>
        <translation> / certificate %1 / issuer %2 / valid %3 to %4 / SHA-256 %5</translation>
    </message>
    <message>
        <source> / 相手の証明書なし</source>
        <translation> / no peer certificate</translation>
    </message>
    <message>
        <source>UDP: 受信バッファがあふれたため、データグラム%1個が破棄されました（累計%2個）</source>
        <translation>UDP: the receive buffer overflowed; %1 datagrams were dropped (%2 in total)</translation>
    </message>
    <message>
        <source>UDP: 全チャンネルが使用中のため、新しい送信元のデータグラムを破棄しています（最初の送信元 %1）</source>
        <translation>UDP: all channels are in use; datagrams from new senders are being dropped (first sender %1)</translation>
    </message>
    <message>
        <source>UDP: チャンネルに空きができました（破棄したデータグラム %1個）</source>
        <translation>UDP: a channel is free again (%1 datagrams dropped)</translation>
    </message>
</context>
<context>
    <name>Extcap</name>
    <message>
        <source>不明なオプションです: %1</source>
        <translation>Unknown option: %1</translation>
    </message>
    <message>
        <source>%1 の値がありません</source>
        <translation>%1 has no value</translation>
    </message>
    <message>
        <source>インタフェースが正しくありません: %1 (%2)</source>
        <translation>Bad interface: %1 (%2)</translation>
    </message>
    <message>
        <source>--capture と --fifo を指定してください</source>
        <translation>Give --capture and --fifo</translation>
    </message>
    <message>
        <source>キャプチャフィルタには対応していません</source>
        <translation>Capture filters are not supported</translation>
    </message>
    <message>
        <source>クライアントモードの接続先 (HOST:PORT) を指定してください</source>
        <translation>Give the client mode&apos;s peer (HOST:PORT)</translation>
    </message>
    <message>
        <source>--mode が正しくありません: %1 (server, client)</source>
        <translation>Bad --mode: %1 (server, client)</translation>
    </message>
    <message>
        <source>--transport が正しくありません: %1 (tcp, udp)</source>
        <translation>Bad --transport: %1 (tcp, udp)</translation>
    </message>
    <message>
        <source>arg {number=0}{call=--mode}{display=動作モード}{type=radio}{group=接続}</source>
        <translation>arg {number=0}{call=--mode}{display=Mode}{type=radio}{group=Connection}</translation>
    </message>
    <message>
        <source>value {arg=0}{value=server}{display=サーバモード}{default=true}</source>
        <translation>value {arg=0}{value=server}{display=Server mode}{default=true}</translation>
    </message>
    <message>
        <source>value {arg=0}{value=client}{display=クライアントモード}</source>
        <translation>value {arg=0}{value=client}{display=Client mode}</translation>
    </message>
    <message>
        <source>arg {number=1}{call=--listen}{display=待受ポート}{type=string}{default=1024}{tooltip=サーバモード: PORT または ADDR:PORT (0 は空いているポート)}{group=接続}</source>
        <translation>arg {number=1}{call=--listen}{display=Listen port}{type=string}{default=1024}{tooltip=Server mode: PORT or ADDR:PORT (0 a free port)}{group=Connection}</translation>
    </message>
    <message>
        <source>arg {number=2}{call=--connect}{display=接続先}{type=string}{tooltip=クライアントモード: HOST:PORT (IPv6アドレスは [::1]:PORT)}{group=接続}</source>
        <translation>arg {number=2}{call=--connect}{display=Connect to}{type=string}{tooltip=Client mode: HOST:PORT (IPv6 as [::1]:PORT)}{group=Connection}</translation>
    </message>
    <message>
        <source>arg {number=3}{call=--transport}{display=トランスポート}{type=selector}{group=接続}</source>
        <translation>arg {number=3}{call=--transport}{display=Transport}{type=selector}{group=Connection}</translation>
    </message>
    <message>
        <source>value {arg=3}{value=tcp}{display=TCP}{default=true}</source>
        <translation>value {arg=3}{value=tcp}{display=TCP}{default=true}</translation>
    </message>
    <message>
        <source>value {arg=3}{value=udp}{display=UDP}</source>
        <translation>value {arg=3}{value=udp}{display=UDP}</translation>
    </message>
    <message>
        <source>arg {number=4}{call=--channels}{display=チャンネル数}{type=unsigned}{range=1,1000}{tooltip=1～1000 (空欄: プロジェクトファイルの値、なければ32)}{group=接続}</source>
        <translation>arg {number=4}{call=--channels}{display=Channels}{type=unsigned}{range=1,1000}{tooltip=1-1000 (empty: the project file&apos;s, else 32)}{group=Connection}</translation>
    </message>
    <message>
        <source>arg {number=5}{call=--project}{display=プロジェクトファイル}{type=fileselect}{mustexist=true}{fileext=プロジェクトファイル (*.qrp *.qtp)}{group=接続}</source>
        <translation>arg {number=5}{call=--project}{display=Project file}{type=fileselect}{mustexist=true}{fileext=Project files (*.qrp *.qtp)}{group=Connection}</translation>
    </message>
    <message>
        <source>arg {number=6}{call=--save}{display=受信データの保存先フォルダ}{type=string}{tooltip=終了時に受信データを書きます (サーバモード chNNN.bin、クライアントモード client.bin)}{group=接続}</source>
        <translation>arg {number=6}{call=--save}{display=Folder for the received data}{type=string}{tooltip=Written at the end (server mode chNNN.bin, client mode client.bin)}{group=Connection}</translation>
    </message>
    <message>
        <source>arg {number=7}{call=--messages}{display=経過の出力先ファイル}{type=fileselect}{mustexist=false}{tooltip=待ち受けたポートやカスタム送信の開始・停止などを書きます}{group=接続}</source>
        <translation>arg {number=7}{call=--messages}{display=Progress file}{type=fileselect}{mustexist=false}{tooltip=Where the port listened on, custom sends starting and stopping and the like are written}{group=Connection}</translation>
    </message>
    <message>
        <source>arg {number=8}{call=--tls}{display=TLSで通信する}{type=boolflag}{default=false}{group=TLS}</source>
        <translation>arg {number=8}{call=--tls}{display=Speak TLS}{type=boolflag}{default=false}{group=TLS}</translation>
    </message>
    <message>
        <source>arg {number=9}{call=--cert}{display=自分の証明書 (PEM)}{type=fileselect}{mustexist=true}{tooltip=サーバモードで省略すると自己署名の証明書を使います}{group=TLS}</source>
        <translation>arg {number=9}{call=--cert}{display=Our certificate (PEM)}{type=fileselect}{mustexist=true}{tooltip=A server without one uses a self-signed certificate}{group=TLS}</translation>
    </message>
    <message>
        <source>arg {number=10}{call=--key}{display=秘密鍵 (PEM)}{type=fileselect}{mustexist=true}{group=TLS}</source>
        <translation>arg {number=10}{call=--key}{display=Private key (PEM)}{type=fileselect}{mustexist=true}{group=TLS}</translation>
    </message>
    <message>
        <source>arg {number=11}{call=--ca}{display=信頼する証明書 (PEM)}{type=fileselect}{mustexist=true}{group=TLS}</source>
        <translation>arg {number=11}{call=--ca}{display=Trusted certificates (PEM)}{type=fileselect}{mustexist=true}{group=TLS}</translation>
    </message>
    <message>
        <source>arg {number=12}{call=--insecure}{display=サーバの証明書を検証しない}{type=boolflag}{default=false}{group=TLS}</source>
        <translation>arg {number=12}{call=--insecure}{display=Do not check the server&apos;s certificate}{type=boolflag}{default=false}{group=TLS}</translation>
    </message>
</context>
<context>
    <name>Headless</name>
    <message>
        <source>受信データを&apos;%1&apos;に保存できません</source>
        <translation>Cannot save the received data to &apos;%1&apos;</translation>
    </message>
    <message>
        <source>プロジェクトファイル&apos;%1&apos;を読み込めません</source>
        <translation>Cannot read the project file &apos;%1&apos;</translation>
    </message>
    <message>
        <source>&apos;%1&apos;は正しいQuarlenのプロジェクトファイルではありません</source>
        <translation>&apos;%1&apos; is not a Quarlen project file</translation>
    </message>
    <message>
        <source>ログファイル&apos;%1&apos;を作成できません</source>
        <translation>Cannot create the log file &apos;%1&apos;</translation>
    </message>
    <message>
        <source>キャプチャファイル&apos;%1&apos;を作成できません</source>
        <translation>Cannot create the capture file &apos;%1&apos;</translation>
    </message>
    <message>
        <source>保存先のフォルダ&apos;%1&apos;を作成できません</source>
        <translation>Cannot create the folder &apos;%1&apos; to save into</translation>
    </message>
    <message>
        <source>ファイル&apos;%1&apos;を作成できません</source>
        <translation>Cannot create the file &apos;%1&apos;</translation>
    </message>
    <message>
        <source>キャプチャファイル&apos;%1&apos;に書き込めません: %2</source>
        <translation>Cannot write to the capture file &apos;%1&apos;: %2</translation>
    </message>
    <message>
        <source>ログファイル&apos;%1&apos;に書き込めません</source>
        <translation>Cannot write to the log file &apos;%1&apos;</translation>
    </message>
    <message>
        <source>ポート%1で待ち受けできません</source>
        <translation>Cannot listen on port %1</translation>
    </message>
    <message>
        <source>%1:%2に接続できません</source>
        <translation>Cannot connect to %1:%2</translation>
    </message>
    <message>
        <source>サーバモード: ポート%1で待ち受けています%2</source>
        <translation>Server mode: listening on port %1%2</translation>
    </message>
    <message>
        <source>（UDP）</source>
        <translation> (UDP)</translation>
    </message>
    <message>
        <source>クライアントモード: %1:%2にUDPで送信します</source>
        <translation>Client mode: sending to %1:%2 over UDP</translation>
    </message>
    <message>
        <source>クライアントモード: %1:%2に接続しました</source>
        <translation>Client mode: connected to %1:%2</translation>
    </message>
    <message>
        <source>カスタム送信を開始しました: %1</source>
        <translation>Custom send started: %1</translation>
    </message>
    <message>
        <source>カスタム送信を停止しました</source>
        <translation>Custom send stopped</translation>
    </message>
    <message>
        <source>受信データが上限(%1MiB)を超えたため、古いデータ%2バイトを削除しました</source>
        <translation>The received data passed its limit (%1 MiB): %2 bytes of old data were dropped</translation>
    </message>
    <message>
        <source>キャプチャの上限を超えたため、古い記録%1件はキャプチャファイルに書かれていません</source>
        <translation>The capture passed its limit: %1 old records are not in the capture file</translation>
    </message>
    <message>
        <source>終了しました (終了コード %1)</source>
        <translation>Ended (exit status %1)</translation>
    </message>
    <message>
        <source>ログを書き込めません。以降の記録は書き出しません</source>
        <translation>Cannot write the log. Nothing more is written to it</translation>
    </message>
    <message>
        <source>%1 は一つだけ指定してください</source>
        <translation>Give %1 only once</translation>
    </message>
    <message>
        <source>%1 の値がありません</source>
        <translation>%1 has no value</translation>
    </message>
    <message>
        <source>--tls は --udp と一緒には指定できません（TLSはTCPだけで使えます）</source>
        <translation>--tls cannot be given with --udp (TLS works over TCP only)</translation>
    </message>
    <message>
        <source>--cert と --key は両方指定してください</source>
        <translation>Give both --cert and --key</translation>
    </message>
    <message>
        <source>%1 は --tls と一緒に指定してください</source>
        <translation>%1 needs --tls</translation>
    </message>
    <message>
        <source>フォルダを作成できません: %1</source>
        <translation>Cannot create the folder: %1</translation>
    </message>
</context>
<context>
    <name>Language</name>
    <message>
        <source>ja</source>
        <translation>en</translation>
    </message>
</context>
<context>
    <name>Log</name>
    <message>
        <source>通信ログ</source>
        <translation>Communication log</translation>
    </message>
    <message>
        <source>ログクリア</source>
        <translation>Clear log</translation>
    </message>
    <message>
        <source>ログ保存</source>
        <translation>Save log</translation>
    </message>
    <message>
        <source>CSVファイル (*.csv);;全てのファイル (*)</source>
        <translation>CSV files (*.csv);;All files (*)</translation>
    </message>
    <message>
        <source>ファイル&apos;%1&apos;の保存に失敗しました</source>
        <translation>Saving the file &apos;%1&apos; failed</translation>
    </message>
    <message>
        <source>ログ保存エラー</source>
        <translation>Log save error</translation>
    </message>
    <message>
        <source>サーバモード</source>
        <translation>Server mode</translation>
    </message>
    <message>
        <source>:接続エラー</source>
        <translation>: connection error</translation>
    </message>
    <message>
        <source>から接続されました</source>
        <translation> connected</translation>
    </message>
    <message>
        <source>から切断されました</source>
        <translation> disconnected</translation>
    </message>
    <message>
        <source>から受信を開始しました</source>
        <translation>: receiving started</translation>
    </message>
    <message>
        <source>を解放しました</source>
        <translation> freed</translation>
    </message>
    <message>
        <source>サーバから切断されました</source>
        <translation>The server closed the connection</translation>
    </message>
    <message>
        <source>:接続開始</source>
        <translation>: started</translation>
    </message>
    <message>
        <source>:切断</source>
        <translation>: stopped</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>スクリプト</source>
        <translation>Script</translation>
    </message>
    <message>
        <source>挿入</source>
        <translation>Insert</translation>
    </message>
    <message>
        <source>上書</source>
        <translation>Overwrite</translation>
    </message>
    <message>
        <source>PEM (*.pem *.crt *.cer *.key);;すべてのファイル (*)</source>
        <translation>PEM (*.pem *.crt *.cer *.key);;All files (*)</translation>
    </message>
    <message>
        <source>Luaスクリプト (*.lua);;全てのファイル (*)</source>
        <translation>Lua scripts (*.lua);;All files (*)</translation>
    </message>
    <message>
        <source>Luaスクリプト (*.lua)</source>
        <translation>Lua scripts (*.lua)</translation>
    </message>
    <message>
        <source>チャンネル一覧</source>
        <translation>Channel overview</translation>
    </message>
    <message>
        <source>チャンネル</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>接続先アドレス</source>
        <translation>Peer address</translation>
    </message>
    <message>
        <source>ポート</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>接続開始</source>
        <translation>Connected at</translation>
    </message>
    <message>
        <source>受信バイト数</source>
        <translation>Bytes received</translation>
    </message>
    <message>
        <source>送信バイト数</source>
        <translation>Bytes sent</translation>
    </message>
    <message>
        <source>受信速度</source>
        <translation>Receive rate</translation>
    </message>
    <message>
        <source>受信速度（直近1分）</source>
        <translation>Receive rate (last minute)</translation>
    </message>
    <message>
        <source>サーバ</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>接続数:%1</source>
        <translation>Connections: %1</translation>
    </message>
    <message>
        <source>&#x3000;</source>
        <translation>&#x3000;</translation>
    </message>
    <message>
        <source>接続元: %1</source>
        <translation>From: %1</translation>
    </message>
    <message>
        <source>接続元: %1  ポート %2</source>
        <translation>From: %1  port %2</translation>
    </message>
    <message>
        <source>アドレス</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>値（%1）</source>
        <translation>Value (%1)</translation>
    </message>
    <message>
        <source>値</source>
        <translation>Value</translation>
    </message>
    <message>
        <source>デバイスの状態</source>
        <translation>Device state</translation>
    </message>
    <message>
        <source>%1（%2～%3）</source>
        <translation>%1 (%2-%3)</translation>
    </message>
    <message>
        <source>デバイススクリプトが適用されていません</source>
        <translation>No device script is applied</translation>
    </message>
    <message>
        <source>スクリプトが公開している表はありません（quarlen.publish）</source>
        <translation>The script publishes no table (quarlen.publish)</translation>
    </message>
    <message>
        <source>バイナリファイル (*.bin);;テキストファイル (*.txt);;全てのファイル (*)</source>
        <translation>Binary files (*.bin);;Text files (*.txt);;All files (*)</translation>
    </message>
    <message>
        <source>バイナリファイル (*.bin)</source>
        <translation>Binary files (*.bin)</translation>
    </message>
    <message>
        <source>テキストファイル (*.txt)</source>
        <translation>Text files (*.txt)</translation>
    </message>
    <message>
        <source>プロジェクトファイル (*.qrp *.qtp)</source>
        <translation>Project files (*.qrp *.qtp)</translation>
    </message>
    <message>
        <source>;;全てのファイル (*)</source>
        <translation>;;All files (*)</translation>
    </message>
    <message>
        <source>ファイル(&amp;F)</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <source>接続</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>送信データ</source>
        <translation>Send data</translation>
    </message>
    <message>
        <source>データ読込</source>
        <translation>Load data</translation>
    </message>
    <message>
        <source>データ保存</source>
        <translation>Save data</translation>
    </message>
    <message>
        <source>受信データ</source>
        <translation>Received data</translation>
    </message>
    <message>
        <source>キャプチャ保存(pcapng)</source>
        <translation>Save capture (pcapng)</translation>
    </message>
    <message>
        <source>全チャンネル...</source>
        <translation>All channels...</translation>
    </message>
    <message>
        <source>表示中のチャンネル...</source>
        <translation>Shown channel...</translation>
    </message>
    <message>
        <source>キャプチャをWiresharkで表示</source>
        <translation>Show capture in Wireshark</translation>
    </message>
    <message>
        <source>プロジェクト保存</source>
        <translation>Save project</translation>
    </message>
    <message>
        <source>プロジェクト読込</source>
        <translation>Load project</translation>
    </message>
    <message>
        <source>終了</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>機能(&amp;U)</source>
        <translation>F&amp;unctions</translation>
    </message>
    <message>
        <source>カスタム送信</source>
        <translation>Custom send</translation>
    </message>
    <message>
        <source>ログ開始</source>
        <translation>Start log</translation>
    </message>
    <message>
        <source>応答ルール</source>
        <translation>Response rules</translation>
    </message>
    <message>
        <source>無人運転モード</source>
        <translation>Unattended mode</translation>
    </message>
    <message>
        <source>応答中もメッセージボックスを表示</source>
        <translation>Show message boxes while responding</translation>
    </message>
    <message>
        <source>設定(&amp;S)</source>
        <translation>&amp;Settings</translation>
    </message>
    <message>
        <source>ヘルプ(&amp;H)</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>ヘルプ</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>バージョン情報</source>
        <translation>About</translation>
    </message>
    <message>
        <source>選択したチャンネルを解放</source>
        <translation>Free the selected channels</translation>
    </message>
    <message>
        <source>選択したチャンネルを切断</source>
        <translation>Close the selected channels</translation>
    </message>
    <message>
        <source>ファイル&apos;%1&apos;の保存に失敗しました</source>
        <translation>Saving the file &apos;%1&apos; failed</translation>
    </message>
    <message>
        <source>ファイル&apos;%1&apos;の読込に失敗しました</source>
        <translation>Loading the file &apos;%1&apos; failed</translation>
    </message>
    <message>
        <source>データファイルエラー</source>
        <translation>Data file error</translation>
    </message>
    <message>
        <source>キャプチャ保存</source>
        <translation>Save capture</translation>
    </message>
    <message>
        <source>表示中のチャンネルがありません</source>
        <translation>No channel is shown</translation>
    </message>
    <message>
        <source>pcapngファイル (*.pcapng);;すべてのファイル (*)</source>
        <translation>pcapng files (*.pcapng);;All files (*)</translation>
    </message>
    <message>
        <source>pcapngファイル (*.pcapng)</source>
        <translation>pcapng files (*.pcapng)</translation>
    </message>
    <message>
        <source>記録の上限を超えたため、古い記録%1件(%2バイト)は保存されていません</source>
        <translation>The capture passed its limit: %1 old records (%2 bytes) are not saved</translation>
    </message>
    <message>
        <source>キャプチャ表示</source>
        <translation>Show capture</translation>
    </message>
    <message>
        <source>Wiresharkが見つかりません。Wiresharkをインストールしてください</source>
        <translation>Wireshark was not found. Please install Wireshark</translation>
    </message>
    <message>
        <source>Wiresharkを起動できません</source>
        <translation>Cannot start Wireshark</translation>
    </message>
    <message>
        <source>通信ログ</source>
        <translation>Communication log</translation>
    </message>
    <message>
        <source>環境設定</source>
        <translation>Preferences</translation>
    </message>
    <message>
        <source>応答</source>
        <translation>Respond</translation>
    </message>
    <message>
        <source>読み込んだ接続設定は切断後に反映されます</source>
        <translation>The loaded connection settings apply once disconnected</translation>
    </message>
    <message>
        <source>接続設定</source>
        <translation>Connection</translation>
    </message>
    <message>
        <source>IPアドレス</source>
        <translation>IP address</translation>
    </message>
    <message>
        <source>ポート番号</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>サーバモード</source>
        <translation>Server mode</translation>
    </message>
    <message>
        <source>クライアントモード</source>
        <translation>Client mode</translation>
    </message>
    <message>
        <source>TLSで暗号化して通信します（証明書は環境設定で選びます）</source>
        <translation>Encrypt the connection with TLS (certificates are chosen in Preferences)</translation>
    </message>
    <message>
        <source>接続リスト</source>
        <translation>Channels</translation>
    </message>
    <message>
        <source>接続数:</source>
        <translation>Connections:</translation>
    </message>
    <message>
        <source>接続中止</source>
        <translation>Stop connecting</translation>
    </message>
    <message>
        <source>切断</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>終了確認</source>
        <translation>Confirm exit</translation>
    </message>
    <message>
        <source>Quarlenを終了しますか？</source>
        <translation>Exit Quarlen?</translation>
    </message>
    <message>
        <source>ルール</source>
        <translation>Rules</translation>
    </message>
    <message>
        <source>応答ルールを使う</source>
        <translation>Use response rules</translation>
    </message>
    <message>
        <source>追加</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>削除</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>上へ</source>
        <translation>Up</translation>
    </message>
    <message>
        <source>下へ</source>
        <translation>Down</translation>
    </message>
    <message>
        <source>有効</source>
        <translation>Enabled</translation>
    </message>
    <message>
        <source>16進</source>
        <translation>Hex</translation>
    </message>
    <message>
        <source>テキスト</source>
        <translation>Text</translation>
    </message>
    <message>
        <source>マッチの種類</source>
        <translation>Match kind</translation>
    </message>
    <message>
        <source>マッチ</source>
        <translation>Match</translation>
    </message>
    <message>
        <source>大文字と小文字を区別しない</source>
        <translation>Ignore case</translation>
    </message>
    <message>
        <source>改行コードを問わない</source>
        <translation>Any line end</translation>
    </message>
    <message>
        <source>揺らぎ</source>
        <translation>Jitter</translation>
    </message>
    <message>
        <source>待ち時間</source>
        <translation>Delay</translation>
    </message>
    <message>
        <source>応答の後に切断する</source>
        <translation>Close after answering</translation>
    </message>
    <message>
        <source>応答せずに消費する</source>
        <translation>Consume without answering</translation>
    </message>
    <message>
        <source>接続ごとの動作</source>
        <translation>Per connection</translation>
    </message>
    <message>
        <source>接続時の送信</source>
        <translation>Greeting</translation>
    </message>
    <message>
        <source>間隔</source>
        <translation>Interval</translation>
    </message>
    <message>
        <source>定期送信</source>
        <translation>Periodic message</translation>
    </message>
    <message>
        <source>試し</source>
        <translation>Try</translation>
    </message>
    <message>
        <source>受信データ（応答と同じ書き方: 01 03 &quot;text\r\n&quot;）</source>
        <translation>Received data (written as answers are: 01 03 &quot;text\r\n&quot;)</translation>
    </message>
    <message>
        <source>適用</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>適用していない変更があります。
適用しますか？</source>
        <translation>There are changes not applied.
Apply them?</translation>
    </message>
    <message>
        <source>（無効）</source>
        <translation> (off)</translation>
    </message>
    <message>
        <source>ルール%1件</source>
        <translation>%1 rules</translation>
    </message>
    <message>
        <source>誤りのある%1か所を除いて適用しました（赤のルールは応答しません）</source>
        <translation>Applied but for %1 mistakes (rules in red do not answer)</translation>
    </message>
    <message>
        <source>誤りが%1か所あります（誤りのあるルールは応答しません）</source>
        <translation>There are %1 mistakes (rules with mistakes do not answer)</translation>
    </message>
    <message>
        <source>受信データ（応答と同じ書き方: *IDN?\r\n）</source>
        <translation>Received data (written as answers are: *IDN?\r\n)</translation>
    </message>
    <message>
        <source>ルール%1: </source>
        <translation>Rule %1: </translation>
    </message>
    <message>
        <source>（応答せずに消費）</source>
        <translation>(consumed without answering)</translation>
    </message>
    <message>
        <source>%1バイト</source>
        <translation>%1 bytes</translation>
    </message>
    <message>
        <source>  （%1 ms後）</source>
        <translation>  (after %1 ms)</translation>
    </message>
    <message>
        <source>  （切断）</source>
        <translation>  (close)</translation>
    </message>
    <message>
        <source>（応答なし）</source>
        <translation>(no answer)</translation>
    </message>
    <message>
        <source>読込...</source>
        <translation>Load...</translation>
    </message>
    <message>
        <source>保存...</source>
        <translation>Save...</translation>
    </message>
    <message>
        <source>実行時のエラー</source>
        <translation>Errors while running</translation>
    </message>
    <message>
        <source>エラー</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>スクリプトを&apos;%1&apos;に保存できません</source>
        <translation>Cannot save the script to &apos;%1&apos;</translation>
    </message>
    <message>
        <source>通信方式</source>
        <translation>Transport</translation>
    </message>
    <message>
        <source>ブロードキャスト送信を許可</source>
        <translation>Allow broadcast</translation>
    </message>
    <message>
        <source>マルチキャストグループ</source>
        <translation>Multicast group</translation>
    </message>
    <message>
        <source>例: 239.255.0.1</source>
        <translation>e.g. 239.255.0.1</translation>
    </message>
    <message>
        <source>無人運転中</source>
        <translation>Unattended</translation>
    </message>
    <message>
        <source>無人運転 %1件 %2 %3</source>
        <translation>Unattended %1 events %2 %3</translation>
    </message>
    <message>
        <source>応答中 %1件 %2 %3</source>
        <translation>Responding %1 events %2 %3</translation>
    </message>
    <message>
        <source>最後の出来事: %1
全件は通信ログにあります</source>
        <translation>Last event: %1
All of them are in the communication log</translation>
    </message>
    <message>
        <source>定期送信: </source>
        <translation>Periodic: </translation>
    </message>
    <message>
        <source>接続時の送信: </source>
        <translation>Greeting: </translation>
    </message>
    <message>
        <source>接続先</source>
        <translation>Peer</translation>
    </message>
    <message>
        <source>ポート: %1</source>
        <translation>Port: %1</translation>
    </message>
    <message>
        <source>接続開始: %1</source>
        <translation>Connected at: %1</translation>
    </message>
    <message>
        <source>受信: %1バイト</source>
        <translation>Received: %1 bytes</translation>
    </message>
    <message>
        <source>送信: %1バイト</source>
        <translation>Sent: %1 bytes</translation>
    </message>
    <message>
        <source>受信データ: %1バイト</source>
        <translation>Received data: %1 bytes</translation>
    </message>
</context>
<context>
    <name>Quarlen</name>
    <message>
        <source>予期しないエラーが発生したため終了します</source>
        <translation>An unexpected error occurred; Quarlen ends</translation>
    </message>
</context>
<context>
    <name>Rules</name>
    <message>
        <source>%1文字目: %2</source>
        <translation>Character %1: %2</translation>
    </message>
    <message>
        <source>ルール%1の照合</source>
        <translation>Match of rule %1</translation>
    </message>
    <message>
        <source>ルール%1の応答</source>
        <translation>Answer of rule %1</translation>
    </message>
    <message>
        <source>接続時の送信</source>
        <translation>Greeting</translation>
    </message>
    <message>
        <source>定期送信</source>
        <translation>Periodic message</translation>
    </message>
    <message>
        <source>16進数字・&quot;文字列&quot;・$・&lt;マーク&gt;・{フィールド}のどれかが必要です（テキストは &quot;…&quot; で囲みます）</source>
        <translation>A hex digit, a &quot;string&quot;, $, a &lt;mark&gt; or a {field} is needed (text goes in &quot;…&quot;)</translation>
    </message>
    <message>
        <source>「&quot;」が閉じていません</source>
        <translation>The &quot; is not closed</translation>
    </message>
    <message>
        <source>「}」がありません</source>
        <translation>The } is missing</translation>
    </message>
    <message>
        <source>「&gt;」がありません</source>
        <translation>The &gt; is missing</translation>
    </message>
    <message>
        <source>マーク名は英数字と _ で書きます</source>
        <translation>A mark&apos;s name is letters, digits and _</translation>
    </message>
    <message>
        <source>不明なフィールドです</source>
        <translation>Unknown field</translation>
    </message>
    <message>
        <source>不明な書式です</source>
        <translation>Unknown format</translation>
    </message>
    <message>
        <source>範囲は「開始マーク..終了マーク」で書きます</source>
        <translation>A range is written start..end (two marks)</translation>
    </message>
    <message>
        <source>マッチのない送信では $ は使えません</source>
        <translation>$ cannot be used in a message without a match</translation>
    </message>
    <message>
        <source>$ の後にキャプチャ番号が必要です</source>
        <translation>A capture number is needed after $</translation>
    </message>
    <message>
        <source>繰り返し回数は数か $N（*倍数）で書きます</source>
        <translation>A repeat count is a number or $N (with *factor)</translation>
    </message>
    <message>
        <source>add8 は {add8:$N:HH} と書きます</source>
        <translation>add8 is written {add8:$N:HH}</translation>
    </message>
    <message>
        <source>チェックサムの範囲が互いを含んでいます</source>
        <translation>The checksums&apos; ranges hold each other</translation>
    </message>
    <message>
        <source>lendec の範囲に lendec があります</source>
        <translation>There is a lendec in the range of a lendec</translation>
    </message>
    <message>
        <source>16進数字か「??」が必要です</source>
        <translation>A hex digit or ?? is needed</translation>
    </message>
    <message>
        <source>「(」が閉じていません</source>
        <translation>The ( is not closed</translation>
    </message>
    <message>
        <source>対応する「(」がありません</source>
        <translation>No ( to match</translation>
    </message>
    <message>
        <source>マッチが空です</source>
        <translation>The match is empty</translation>
    </message>
    <message>
        <source>補正は +K か -K（0〜255）で書きます</source>
        <translation>An adjustment is +K or -K (0-255)</translation>
    </message>
    <message>
        <source>16進数字が必要です</source>
        <translation>A hex digit is needed</translation>
    </message>
    <message>
        <source>不明なエスケープです</source>
        <translation>Unknown escape</translation>
    </message>
    <message>
        <source>\x の後に16進数字2桁が必要です</source>
        <translation>Two hex digits are needed after \x</translation>
    </message>
    <message>
        <source>reset と slow はルールの応答にだけ書けます</source>
        <translation>reset and slow are for a rule&apos;s answer only</translation>
    </message>
    <message>
        <source>{reset} は単独で書きます</source>
        <translation>{reset} stands alone</translation>
    </message>
    <message>
        <source>slow は {slow:バイト数:ミリ秒} と書きます（1〜65535、1〜60000）</source>
        <translation>Write slow as {slow:bytes:ms} (1 to 65535, 1 to 60000)</translation>
    </message>
    <message>
        <source>キャプチャは32個までです</source>
        <translation>At most 32 captures</translation>
    </message>
    <message>
        <source>長さには $ とキャプチャ番号か v が必要です</source>
        <translation>A length needs $ and a capture number, or v</translation>
    </message>
    <message>
        <source>長さに使うキャプチャは1〜4バイトです</source>
        <translation>A capture used as a length is 1 to 4 bytes</translation>
    </message>
    <message>
        <source>「\*」は1つのマッチに8個までです</source>
        <translation>At most eight \* in a match</translation>
    </message>
    <message>
        <source>キャプチャ$%1はありません</source>
        <translation>There is no capture $%1</translation>
    </message>
    <message>
        <source>キャプチャ$%1はまだ閉じていません</source>
        <translation>Capture $%1 is not closed yet</translation>
    </message>
</context>
<context>
    <name>Settings</name>
    <message>
        <source>環境設定</source>
        <translation>Preferences</translation>
    </message>
    <message>
        <source>受信ウインドウ</source>
        <translation>Receive window</translation>
    </message>
    <message>
        <source>送信ウインドウ</source>
        <translation>Send window</translation>
    </message>
    <message>
        <source>データ送受信</source>
        <translation>Pass-through</translation>
    </message>
    <message>
        <source>接続設定</source>
        <translation>Connection</translation>
    </message>
    <message>
        <source>右淵で折り返す</source>
        <translation>Wrap at the right edge</translation>
    </message>
    <message>
        <source>編集禁止</source>
        <translation>Read-only</translation>
    </message>
    <message>
        <source>受信データをスルーする</source>
        <translation>Pass the received data through</translation>
    </message>
    <message>
        <source>中継先を待ち受ける</source>
        <translation>Listen for the relay&apos;s peer</translation>
    </message>
    <message>
        <source>中継先に接続する</source>
        <translation>Connect to the relay&apos;s peer</translation>
    </message>
    <message>
        <source>IPアドレス</source>
        <translation>IP address</translation>
    </message>
    <message>
        <source>ポート番号</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>最大接続数</source>
        <translation>Maximum connections</translation>
    </message>
    <message>
        <source>待受アドレス</source>
        <translation>Listen address</translation>
    </message>
    <message>
        <source>すべてのアドレス</source>
        <translation>Every address</translation>
    </message>
    <message>
        <source>記録の上限</source>
        <translation>Limits</translation>
    </message>
    <message>
        <source>キャプチャ上限(MiB)</source>
        <translation>Capture limit (MiB)</translation>
    </message>
    <message>
        <source>受信データ上限(MiB)</source>
        <translation>Received data limit (MiB)</translation>
    </message>
    <message>
        <source>全チャンネルの受信データの合計。超えると最も大きいチャンネルの古いデータから削除します</source>
        <translation>All channels&apos; received data together. Past it, the largest channel&apos;s oldest data goes first</translation>
    </message>
    <message>
        <source>文字コード</source>
        <translation>Character set</translation>
    </message>
    <message>
        <source>応答ルールのテキストを送る文字コードと、通信ログで文字を表示する文字コード</source>
        <translation>The character set response rules send text in, and the log shows characters in</translation>
    </message>
    <message>
        <source>言語 / Language</source>
        <translation>言語 / Language</translation>
    </message>
    <message>
        <source>日本語</source>
        <translation>日本語 (Japanese)</translation>
    </message>
    <message>
        <source>次回の起動から有効になります</source>
        <translation>Takes effect at the next start</translation>
    </message>
    <message>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>参照...</source>
        <translation>Browse...</translation>
    </message>
    <message>
        <source>証明書ファイル</source>
        <translation>Certificate file</translation>
    </message>
    <message>
        <source>証明書ファイルを開く</source>
        <translation>Open the certificate file</translation>
    </message>
    <message>
        <source>秘密鍵ファイル</source>
        <translation>Private key file</translation>
    </message>
    <message>
        <source>秘密鍵ファイルを開く</source>
        <translation>Open the private key file</translation>
    </message>
    <message>
        <source>信頼する証明書</source>
        <translation>Trusted certificates</translation>
    </message>
    <message>
        <source>信頼する証明書を開く</source>
        <translation>Open the trusted certificates</translation>
    </message>
    <message>
        <source>なし: サーバモードは自己署名の証明書</source>
        <translation>None: a server uses a self-signed certificate</translation>
    </message>
    <message>
        <source>なし: システムの信頼する証明書</source>
        <translation>None: the system&apos;s trusted certificates</translation>
    </message>
    <message>
        <source>サーバの証明書を検証しない</source>
        <translation>Do not check the server&apos;s certificate</translation>
    </message>
    <message>
        <source>クライアント証明書を要求する</source>
        <translation>Ask clients for certificates</translation>
    </message>
    <message>
        <source>自己署名の証明書を作成</source>
        <translation>Make a self-signed certificate</translation>
    </message>
    <message>
        <source>TLSエラー</source>
        <translation>TLS error</translation>
    </message>
    <message>
        <source>情報</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>自己署名の証明書を作成しました
%1
%2</source>
        <translation>A self-signed certificate was made
%1
%2</translation>
    </message>
</context>
<context>
    <name>SocketError</name>
    <message>
        <source>
接続先: </source>
        <translation>
Peer: </translation>
    </message>
    <message>
        <source>ポートがすでに使用中です</source>
        <translation>The port is already in use</translation>
    </message>
    <message>
        <source>lpWSADataは有効なポインタではありません</source>
        <translation>lpWSAData is not a valid pointer</translation>
    </message>
    <message>
        <source>ブロッキング操作の実行中であるか、またはサービスプロバイダがコールバック関数を処理中です</source>
        <translation>A blocking operation is in progress, or the service provider is handling a callback</translation>
    </message>
    <message>
        <source>アドレスがすでに使用中です</source>
        <translation>The address is already in use</translation>
    </message>
    <message>
        <source>ネットワークサブシステムが不良です</source>
        <translation>The network subsystem has failed</translation>
    </message>
    <message>
        <source>サーバに接続できませんでした</source>
        <translation>Could not connect to the server</translation>
    </message>
    <message>
        <source>winsockが処理できる最大プロセス数に達しました</source>
        <translation>The most processes winsock can serve are running</translation>
    </message>
    <message>
        <source>ネットワークサブシステムがネットワークへの接続を準備できていません</source>
        <translation>The network subsystem is not ready for network communication</translation>
    </message>
    <message>
        <source>要求されたwinsockのバージョンがサポートされていません</source>
        <translation>The winsock version asked for is not supported</translation>
    </message>
    <message>
        <source>ホスト名の解決に失敗しました</source>
        <translation>The host name could not be resolved</translation>
    </message>
    <message>
        <source>一時的な失敗が発生しました</source>
        <translation>A temporary failure occurred</translation>
    </message>
    <message>
        <source>回復不能なエラーが発生しました</source>
        <translation>An unrecoverable error occurred</translation>
    </message>
    <message>
        <source>ホスト名は有効ですが適切なデータが見つかりません</source>
        <translation>The host name is valid but has no data of the type asked for</translation>
    </message>
    <message>
        <source>送信バッファが一杯です</source>
        <translation>The send buffer is full</translation>
    </message>
    <message>
        <source>ネットワークが利用できません。</source>
        <translation>The network is not available.</translation>
    </message>
    <message>
        <source>データグラムが長すぎます</source>
        <translation>The datagram is too long</translation>
    </message>
    <message>
        <source>送信データが1データグラムに収まりません（最大65507バイト）</source>
        <translation>The send data does not fit one datagram (at most 65507 bytes)</translation>
    </message>
    <message>
        <source>相手のポートが受信していません（ICMPポート到達不能）</source>
        <translation>The peer&apos;s port is not receiving (ICMP port unreachable)</translation>
    </message>
    <message>
        <source>接続がタイムアウトしました</source>
        <translation>The connection timed out</translation>
    </message>
    <message>
        <source>識別不能のエラーが発生しました</source>
        <translation>An unidentified error occurred</translation>
    </message>
    <message>
        <source>qrSocketエラー</source>
        <translation>qrSocket Error</translation>
    </message>
</context>
<context>
    <name>Tls</name>
    <message>
        <source>ハンドシェイクが%1秒以内に終わらないため切断しました</source>
        <translation>Disconnected: the handshake did not finish within %1 s</translation>
    </message>
    <message>
        <source>ハンドシェイクが%1ミリ秒以内に終わらないため切断しました</source>
        <translation>Disconnected: the handshake did not finish within %1 ms</translation>
    </message>
    <message>
        <source>ハンドシェイク中の接続が上限(%1)に達したため、最も古い接続を切断しました</source>
        <translation>Connections in handshake reached their limit (%1); the oldest one was disconnected</translation>
    </message>
    <message>
        <source>自己署名の証明書で、信頼されていません</source>
        <translation>The certificate is self-signed and not trusted</translation>
    </message>
    <message>
        <source>証明書の連鎖の根が信頼されていません</source>
        <translation>The root of the certificate chain is not trusted</translation>
    </message>
    <message>
        <source>証明書の発行者が信頼されていません</source>
        <translation>The certificate&apos;s issuer is not trusted</translation>
    </message>
    <message>
        <source>証明書の有効期限が切れています</source>
        <translation>The certificate has expired</translation>
    </message>
    <message>
        <source>証明書はまだ有効になっていません</source>
        <translation>The certificate is not valid yet</translation>
    </message>
    <message>
        <source>証明書の名前が接続先と一致しません</source>
        <translation>The certificate&apos;s name does not match the host</translation>
    </message>
    <message>
        <source>証明書のアドレスが接続先と一致しません</source>
        <translation>The certificate&apos;s address does not match the host</translation>
    </message>
    <message>
        <source>証明書は失効しています</source>
        <translation>The certificate has been revoked</translation>
    </message>
    <message>
        <source>証明書の検証に失敗しました</source>
        <translation>Certificate verification failed</translation>
    </message>
    <message>
        <source>相手はTLSで話していません（平文のTCP接続など）</source>
        <translation>The peer does not speak TLS (a plain TCP connection, for example)</translation>
    </message>
    <message>
        <source>TLSのバージョンが相手と合いません</source>
        <translation>The TLS version does not match the peer&apos;s</translation>
    </message>
    <message>
        <source>相手と共通の暗号方式がありません</source>
        <translation>No cipher in common with the peer</translation>
    </message>
    <message>
        <source>相手がこちらの証明書を受け入れませんでした</source>
        <translation>The peer did not accept our certificate</translation>
    </message>
    <message>
        <source>証明書が求められましたが、送られませんでした</source>
        <translation>A certificate was required but none was sent</translation>
    </message>
    <message>
        <source>TLSのハンドシェイクに失敗しました</source>
        <translation>The TLS handshake failed</translation>
    </message>
    <message>
        <source>TLSを準備できません</source>
        <translation>Cannot set up TLS</translation>
    </message>
    <message>
        <source>ハンドシェイクの途中で相手が接続を切りました</source>
        <translation>The peer closed the connection during the handshake</translation>
    </message>
</context>
<context>
    <name>ViewMode</name>
    <message>
        <source>バイナリ（16進)</source>
        <translation>Binary (hex)</translation>
    </message>
    <message>
        <source>バイナリ(10進)</source>
        <translation>Binary (dec)</translation>
    </message>
    <message>
        <source>テキスト(ASCII)</source>
        <translation>Text (ASCII)</translation>
    </message>
    <message>
        <source>バイナリ(16進)</source>
        <translation>Binary (hex)</translation>
    </message>
</context>
</TS>
