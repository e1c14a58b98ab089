<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja">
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
    <name>Quarlen</name>
    <message>
        <source>予期しないエラーが発生したため終了します</source>
        <translation>An unexpected error occurred; Quarlen ends</translation>
    </message>
</context>
</TS>
